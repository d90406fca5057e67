module ZUB
  class Runtime
    # One request of the built-in HTTP server, waiting for its answer.
    class HTTPRequest
      attr_reader :id, :address, :method, :uri, :headers, :ignore_tick_count, :raw_body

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
      end

      # The body without the lines of form-upload boundaries and
      # dispositions; made when first asked for (a peer's body of half a
      # megabyte in one-byte lines would cost every request's step).
      def body
        return nil if @raw_body.nil?
        @body ||= @raw_body.lines.reject do |line|
          line.start_with?("--------------------------") || line.start_with?("Content-Disposition")
        end.join
      end

      def respond(httpcode, body = nil, headers = nil)
        @answered = true
        @runtime.http_respond(self, @reqcptr, httpcode, body, headers || {})
        @reqcptr = nil
      end

      # Whether respond was called (by the game or the console).
      def answered?
        @answered == true
      end

      # Whether the game's tick has had the request in its
      # args.inputs.http_requests: only then may the console say that
      # nobody serves it.
      def __seen_by_game__?
        @seen_by_game == true
      end

      def __seen_by_game__!
        @seen_by_game = true
      end

      def reject
        respond(400, "This request was rejected, sorry.\n", { "Content-Type" => "text/plain; charset=utf-8" })
      end

      def serialize
        { id: @id, uri: @uri, address: @address, method: @method, headers: @headers, raw_body: @raw_body, body: body }
      end

      def inspect
        serialize.to_s
      end

      def to_s
        header_text = (@headers || {}).map { |k, v| "*** #{k}\n#{v}" }.join("\n")
        "* HTTPRequest\n** id\n#{@id}\n** uri\n#{@uri}\n** address\n#{@address}\n** method\n#{@method}\n** headers\n" \
          "#{header_text}\n** raw_body\n#{@raw_body}\n** body\n#{body}\n"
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
      @game_ticked_at ||= Time.now.to_f
      @http_requests << HTTPRequest.new(self, address, method, uri, headers, body, reqcptr)
    end

    # A game whose tick has not run for this long (paused after an
    # exception, a reload that does not end) cannot answer: whoever waits
    # gets 503 instead of waiting on.
    STOPPED_GAME_SECONDS = 10

    # Called right before the game's tick: the requests it is shown.
    def __game_sees_http_requests__(requests)
      @game_ticked_at = Time.now.to_f
      return unless requests.respond_to?(:each)
      requests.each { |req| req.__seen_by_game__! if req.respond_to?(:__seen_by_game__!) }
    end

    def __answer_requests_of_a_stopped_game__
      return if @http_requests.empty?
      return if Time.now.to_f - (@game_ticked_at || Time.now.to_f) < STOPPED_GAME_SECONDS
      @http_requests.dup.each do |req|
        req.respond(503, "The game has not ticked for #{STOPPED_GAME_SECONDS} seconds, sorry.\n",
                    { "Content-Type" => "text/plain; charset=utf-8" })
      end
    end

    def http_respond(req, reqcptr, httpcode, body, headers_hash)
      @http_requests.delete(req)
      return unless reqcptr
      lines = (headers_hash || {}).map { |k, v| "#{k}: #{v}" }
      @ffi_misc.http_respond(reqcptr, httpcode, body, lines)
    end
  end
end
