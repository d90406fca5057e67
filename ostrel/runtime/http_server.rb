module ZUB
  class Runtime
    # One request of the built-in HTTP server, waiting for its answer.
    class HTTPRequest
      attr_reader :id, :address, :method, :uri, :headers, :body, :ignore_tick_count, :raw_body

      # Ids come from a generator of their own: drawing from the game's
      # would shift a seeded game's random numbers whenever a request came.
      def self.id_random
        @id_random ||= Random.new
      end

      def initialize(runtime, address, method, uri, headers, body, reqcptr)
        @runtime = runtime
        @address = address
        @method = method
        @uri = uri
        @headers = headers
        @reqcptr = reqcptr
        r = HTTPRequest.id_random
        @id = "#{Time.now.to_i}-#{r.rand(100000) + 100000}-#{r.rand(100000) + 100000}-#{r.rand(100000) + 100000}"
        @ignore_tick_count = Kernel.tick_count + 60 * 30
        @raw_body = body
        unless body.nil?
          @body = body.lines.reject do |line|
            line.start_with?("--------------------------") || line.start_with?("Content-Disposition")
          end.join
        end
      end

      def respond(httpcode, body = nil, headers = nil)
        @runtime.http_respond(self, @reqcptr, httpcode, body, headers || {})
        @reqcptr = nil
      end

      def reject
        respond(400, "This request was rejected, sorry.\n", { "Content-Type" => "text/plain; charset=utf-8" })
      end

      def serialize
        { id: @id, uri: @uri, address: @address, method: @method, headers: @headers, raw_body: @raw_body, body: @body }
      end

      def inspect
        serialize.to_s
      end

      def to_s
        header_text = (@headers || {}).map { |k, v| "*** #{k}\n#{v}" }.join("\n")
        "* HTTPRequest\n** id\n#{@id}\n** uri\n#{@uri}\n** address\n#{@address}\n** method\n#{@method}\n** headers\n" \
          "#{header_text}\n** raw_body\n#{@raw_body}\n** body\n#{@body}\n"
      end
    end

    def start_server!(opts = {})
      return if @load_status != :ready
      return if @http_server_started
      port = opts[:port] || 9001
      return if @production && !opts[:enable_in_prod]
      @http_server_started = true
      @ffi_misc.httpserver_init(port.to_i)
    end

    def new_http_request(address, method, uri, headers, body, reqcptr)
      @http_requests << HTTPRequest.new(self, address, method, uri, headers, body, reqcptr)
    end

    def http_respond(req, reqcptr, httpcode, body, headers_hash)
      @http_requests.delete(req)
      return unless reqcptr
      lines = (headers_hash || {}).map { |k, v| "#{k}: #{v}" }
      @ffi_misc.http_respond(reqcptr, httpcode, body, lines)
    end
  end
end
