module ZUB
  class Runtime
    # Collects one request's headers and body into its progress Hash and
    # lets the game cancel it by setting :cancel. A response_limit (bytes)
    # set before the request starts makes the engine refuse a longer body
    # as soon as it shows: the request then fails (http_response_code -1)
    # with response_total at the size it went over with.
    class HTTPCallbacks
      attr_accessor :state, :response_limit

      def ready(newstate)
        @state = newstate
        return nil if newstate.nil?
        @state[:cancel] = false
        @state[:response_headers] = {}
        @state[:response_data] = ""
        @state
      end

      def http_response_header(key, value)
        @state[:response_headers][key] = value
        !@state[:cancel]
      end

      def http_response_data(newdata)
        @state[:response_data] << newdata
        !@state[:cancel]
      end

      def http_done
        @state = nil
      end
    end

    def http_get(url, extra_headers = nil)
      callbacks = HTTPCallbacks.new
      callbacks.ready(@ffi_misc.http_get(callbacks, url, extra_headers))
    end

    def http_head(url, extra_headers = nil)
      callbacks = HTTPCallbacks.new
      callbacks.ready(@ffi_misc.http_head(callbacks, url, extra_headers))
    end

    def http_post(url, form_fields = nil, extra_headers = nil)
      form = nil
      unless form_fields.nil?
        form = []
        form_fields.each do |key, value|
          form << key.to_s
          form << value.to_s
        end
      end
      callbacks = HTTPCallbacks.new
      callbacks.ready(@ffi_misc.http_post(callbacks, url, extra_headers, form))
    end

    def http_post_body(url, body, extra_headers = nil)
      callbacks = HTTPCallbacks.new
      callbacks.ready(@ffi_misc.http_post_body(callbacks, url, extra_headers, body))
    end

    def http_put(url, fname, extra_headers = nil)
      callbacks = HTTPCallbacks.new
      callbacks.ready(@ffi_misc.http_put(callbacks, url, extra_headers, fname))
    end
  end
end
