module ZUB
  # Runtime methods the step calls whose own services are not active yet:
  # no screenshots, no legacy sound queue, no HTTP server.
  # Each is defined only when nothing else has defined it.
  class Runtime
    unless method_defined?(:take_screenshot)
      def take_screenshot
        false
      end
    end

    unless method_defined?(:migrate_legacy_sounds)
      def migrate_legacy_sounds; end
    end

    unless method_defined?(:start_server!)
      def start_server!(_opts = {}); end
    end

    unless method_defined?(:new_http_request)
      def new_http_request(_address, _method, _uri, _headers, _body, _reqcptr); end
    end
  end
end
