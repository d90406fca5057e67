module ZUB
  # The development web console on the built-in HTTP server: pages for the
  # docs, source backups, a control panel, an evaluation form, the log and a
  # small code editor, the JSON endpoints behind them, and the files remote
  # hot reload fetches.
  class Api
    STATIC_FILES = {
      "/ostrel/boot/" => { source: "tmp/src_backup/boot.txt", content_type: "text/plain", cached: false },
      "/docs.html" => { source: "docs/docs.html", content_type: "text/html", cached: false },
      "/docs.css" => { source: "docs/docs.css", content_type: "text/css", cached: true },
      "/docs_search.gif" => { source: "docs/docs_search.gif", content_type: "image/gif", cached: true },
      "/src_backup_index.html" => { source: "tmp/src_backup/src_backup_index.html", content_type: "text/html", cached: false },
      "/src_backup_index.txt" => { source: "tmp/src_backup/src_backup_index.txt", content_type: "text/plain", cached: false },
      "/src_backup_changes.html" => { source: "tmp/src_backup/src_backup_changes.html", content_type: "text/html", cached: false },
      "/src_backup_changes.txt" => { source: "tmp/src_backup/src_backup_changes.txt", content_type: "text/plain", cached: false },
      "/src_backup.css" => { source: "tmp/src_backup/src_backup.css", content_type: "text/css", cached: true },
      "/favicon.ico" => { source: "docs/favicon.ico", content_type: "image/x-icon", cached: true }
    }.freeze

    LINKS = [
      ["/", "Home"], ["/docs.html", "Docs"], ["/src_backup_changes.html", "Source Code Backup"],
      ["/ostrel/control_panel/", "Control Panel"], ["/ostrel/eval/", "Console"], ["/ostrel/log/", "Logs"],
      ["/ostrel/code/", "Code"]
    ].freeze

    FILE_EXTENSIONS = [".html", ".css", ".gif", ".txt", ".ico", ".rb"].freeze

    # Methods a peer may name; anything else matches no route (and never
    # becomes a new Symbol).
    METHODS = { "get" => :get, "post" => :post, "head" => :head, "put" => :put, "delete" => :delete,
                "options" => :options, "patch" => :patch }.freeze

    # Handlers that run code, write files, change the game or show file
    # contents: only for the machine itself.
    LOCAL_ONLY = [:get_api_log, :post_api_log, :post_api_eval, :post_api_reset, :post_api_record,
                  :post_api_record_stop, :post_api_replay, :post_api_show_console, :post_api_autocomplete,
                  :get_api_code_edit, :post_api_code_update].freeze

    def initialize
      @static_cache = {}
    end

    def routes
      @routes ||= begin
        list = [
          [{ method: :get, uri: "/" }, :get_index],
          [{ method: :get, uri: "/ostrel/" }, :get_index],
          [{ method: :get, uri: "/ostrel/log/" }, :get_api_log],
          [{ method: :post, uri: "/ostrel/log/" }, :post_api_log],
          [{ method: :get, uri: "/ostrel/eval/" }, :get_api_eval],
          [{ method: :post, uri: "/ostrel/eval/" }, :post_api_eval],
          [{ method: :get, uri: "/ostrel/control_panel/" }, :get_api_control_panel],
          [{ method: :post, uri: "/ostrel/reset/" }, :post_api_reset],
          [{ method: :post, uri: "/ostrel/record/" }, :post_api_record],
          [{ method: :post, uri: "/ostrel/record_stop/" }, :post_api_record_stop],
          [{ method: :post, uri: "/ostrel/replay/" }, :post_api_replay],
          [{ method: :post, uri: "/ostrel/show_console/" }, :post_api_show_console],
          [{ method: :get, uri: "/ostrel/code/" }, :get_api_code],
          [{ method: :get, uri: "/ostrel/autocomplete/" }, :get_api_autocomplete],
          [{ method: :post, uri: "/ostrel/autocomplete/" }, :post_api_autocomplete],
          [{ method: :get, uri: "/ostrel/code/edit/", has_query_string: true }, :get_api_code_edit],
          [{ method: :post, uri: "/ostrel/code/update/", has_query_string: true }, :post_api_code_update],
          [{ method: :get, end_with_rb: true }, :get_src_backup],
          [{ method: :get, uri: "/ostrel/changes/" }, :get_api_changes]
        ]
        STATIC_FILES.each do |path, entry|
          list << [{ method: :get, uri: path }, entry[:cached] ? :get_cached_static_file : :get_static_file]
        end
        list.map { |criteria, handler| { match_criteria: criteria, handler: handler } }
      end
    end

    def tick(args)
      # A production build serves nothing unless it follows a development
      # machine's edits.
      return if $zub.production && !$zub.remote_hotload_enabled
      args.inputs.http_requests.each do |req|
        # What the game answered is the game's: nothing to route or log.
        next if req.respond_to?(:answered?) && req.answered?
        process!(args, req)
      end
    end

    def match_candidate(req)
      uri = req.uri.to_s
      question = uri.index("?")
      path = question ? uri[0, question] : uri
      query = question ? uri[(question + 1)..-1] : nil
      extension = FILE_EXTENSIONS.any? { |e| path.include?(e) }
      trailing = path.end_with?("/")
      path += "/" unless extension || trailing
      {
        method: METHODS[req.method.to_s.downcase] || :unknown,
        uri: path,
        query_string: query,
        has_query_string: !query.nil?,
        end_with_rb: path.end_with?(".rb"),
        has_file_extension: extension,
        has_trailing_slash: trailing
      }
    end

    def process!(args, req)
      candidate = match_candidate(req)
      # Whether the peer is local is asked only of a request that matches a
      # local-only route: it reads every header.
      local = nil
      route = routes.find do |r|
        next false unless r[:match_criteria].all? { |k, v| candidate[k] == v }
        next true unless LOCAL_ONLY.include?(r[:handler])
        local = local_request?(req) if local.nil?
        local
      end
      unless route
        # Not found only once the game's own tick had its chance at it; until
        # then (a paused game, a reload) it waits.
        get_not_found(args, req) if !req.respond_to?(:__seen_by_game__?) || req.__seen_by_game__?
        return
      end
      @candidate = candidate
      begin
        send(route[:handler], args, req)
      rescue Exception => e
        req.respond 200, "#{e}\n#{e.__backtrace_to_org__}", { "Content-Type" => "text/plain" }
      end
    end

    def json?(req)
      headers = req.headers
      return false unless headers.is_a?(Hash) && headers.key?("Content-Type")
      headers["Content-Type"].to_s.strip == "application/json"
    end

    # Everything from the peer is logged and shown cut to a few hundred
    # bytes: a request may be half a megabyte.
    # So many header lines are logged at most; a count stands for the rest.
    LOGGED_HEADERS = 32

    def get_not_found(_args, req)
      puts "METHOD: #{excerpt(req.method)}"
      puts "URI: #{excerpt(req.uri)}"
      puts "HEADERS:"
      headers = req.headers.is_a?(Hash) ? req.headers : {}
      logged = 0
      headers.each do |k, v|
        break if logged == LOGGED_HEADERS
        puts "  #{excerpt(k)}: #{excerpt(v)}"
        logged += 1
      end
      puts "  [... #{headers.size - logged} more headers left out]" if headers.size > logged
      respond_not_found(req)
    end

    def respond_not_found(req)
      req.respond 404, "not found: #{html_escape(excerpt(req.uri))}"
    end

    def get_index(_args, req)
      respond_page req, "Quovant", ""
    end

    def get_api_log(_args, req)
      text = $zub.read_file("logs/#{$zub.get_game_id}.log") || ""
      respond_text req, text
    end

    def post_api_log(_args, req)
      if ZUB::Log.respond_to?(:log)
        ZUB::Log.log(req.body.to_s)
      else
        ZUB::Log.puts(req.body.to_s)
      end
      respond_text req, "ok"
    end

    def get_api_eval(_args, req)
      respond_page req, "Console", <<~HTML
        <textarea id="code" rows="12" cols="80">#{html_escape("# write your code here\n$zub.args.state")}</textarea><br>
        <button id="submit" onclick="submitCode()">Submit</button>
        <pre id="result"></pre>
        <script>
        function submitCode() {
          fetch("/ostrel/eval/", { method: "POST", headers: { "Content-Type": "application/json" },
                                   body: JSON.stringify({ code: document.getElementById("code").value }) })
            .then(function (r) { return r.text(); })
            .then(function (t) { document.getElementById("result").textContent = t; });
        }
        </script>
      HTML
    end

    def post_api_eval(_args, req)
      result = ""
      if json?(req)
        code = parse_body(req)["code"].to_s
        result = begin
          Object.new.instance_eval { Kernel.eval(code) }
        rescue Exception => e
          e
        end
      end
      # The result as it is: the page puts it in as text, never as mark-up.
      respond_text req, "#{result}"
    end

    CONTROL_ACTIONS = [
      ["/ostrel/show_console/", "Show Console"], ["/ostrel/reset/", "Reset"], ["/ostrel/record/", "Record"],
      ["/ostrel/record_stop/", "Stop Recording"], ["/ostrel/replay/", "Replay"]
    ].freeze

    def control_panel_html
      buttons = CONTROL_ACTIONS.map do |path, label|
        "<button data-path=\"#{path}\" onclick=\"act(this)\">#{label}</button>"
      end.join("\n")
      <<~HTML
        #{buttons}
        <p id="status"></p>
        <script>
        function act(button) {
          fetch(button.getAttribute("data-path"), { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" })
            .then(function (r) {
              var status = document.getElementById("status");
              status.textContent = r.ok ? "successful" : "failed";
              setTimeout(function () { status.textContent = ""; }, 3000);
            });
        }
        </script>
      HTML
    end

    def get_api_control_panel(_args, req)
      respond_page req, "Control Panel", control_panel_html
    end

    def control_action(req)
      yield if json?(req)
      respond_page req, "Control Panel", control_panel_html
    end

    def post_api_reset(_args, req)
      control_action(req) { $zub.reset }
    end

    def post_api_record(_args, req)
      control_action(req) { $recording.start(100) }
    end

    def post_api_record_stop(_args, req)
      control_action(req) { $recording.stop("replay.txt") }
    end

    def post_api_replay(_args, req)
      control_action(req) { $replay.start("replay.txt") }
    end

    def post_api_show_console(_args, req)
      control_action(req) { $zub.console.show }
    end

    def code_list_html
      history = $zub.respond_to?(:reload_history) ? $zub.reload_history : nil
      paths = history.respond_to?(:keys) ? history.keys : (history || [])
      items = paths.map do |f|
        "<li><a href=\"/ostrel/code/edit/?file=#{url_encode(f)}\">#{html_escape(f)}</a></li>"
      end
      "<ul class=\"code\">\n#{items.join("\n")}\n</ul>"
    end

    def get_api_code(_args, req)
      respond_page req, "Code", code_list_html
    end

    def get_api_autocomplete(_args, req)
      respond_page req, "Autocomplete", <<~HTML
        <input id="index" value="27"><br>
        <textarea id="text" rows="6" cols="60">#{html_escape("def tick args\n  args.state.\nend")}</textarea><br>
        <button onclick="suggest()">Suggest</button>
        <pre id="result"></pre>
        <script>
        function suggest() {
          fetch("/ostrel/autocomplete/", { method: "POST", headers: { "Content-Type": "application/json" },
            body: JSON.stringify({ index: document.getElementById("index").value, text: document.getElementById("text").value }) })
            .then(function (r) { return r.text(); })
            .then(function (t) { document.getElementById("result").textContent = t; });
        }
        </script>
      HTML
    end

    def post_api_autocomplete(_args, req)
      body = parse_body(req)
      suggestions = $zub.suggest_autocompletion(index: body["index"].to_i, text: body["text"])
      respond_text req, Array(suggestions).join("\n")
    end

    # The "file" value of the query, percent-decoded: the links and the
    # editor encode the name, which may hold "&", "=", blanks or any byte.
    def query_file(req)
      query = @candidate ? @candidate[:query_string].to_s : ""
      file = nil
      query.split("&").each do |pair|
        key, value = pair.split("=", 2)
        file = url_decode(value.to_s) if key == "file" && file.nil?
      end
      file
    end

    # Bytes a link carries as they are; every other byte is written %XX.
    URL_KEPT = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~/".bytes.freeze
    HEX_DIGITS = "0123456789ABCDEF"

    def url_encode(value)
      out = ""
      value.to_s.each_byte do |b|
        if URL_KEPT.include?(b)
          out << b.chr
        else
          out << "%" << HEX_DIGITS[b >> 4] << HEX_DIGITS[b & 15]
        end
      end
      out
    end

    # "%XX" becomes its byte; anything else, a "%" without two hex digits
    # too, stays as it is ("+" included: the links never use it for a blank).
    def url_decode(text)
      out = ""
      pos = 0
      while (at = text.index("%", pos))
        out << text.byteslice(pos, at - pos) if at > pos
        high = hex_value(text.getbyte(at + 1))
        low = high ? hex_value(text.getbyte(at + 2)) : nil
        if low
          out << (high * 16 + low).chr
          pos = at + 3
        else
          out << "%"
          pos = at + 1
        end
      end
      out << text.byteslice(pos, text.bytesize - pos) if pos < text.bytesize
      out
    end

    def hex_value(b)
      return nil if b.nil?
      return b - 48 if b >= 48 && b <= 57
      return b - 55 if b >= 65 && b <= 70
      return b - 87 if b >= 97 && b <= 102
      nil
    end

    def editor_html(file, notice = nil)
      content = file && !file.empty? ? read_game_file(file) : nil
      <<~HTML
        <h2>#{html_escape(file.to_s)}</h2>
        #{notice ? "<p id=\"notice\">#{html_escape(notice)}</p>" : ""}
        <div id="file" data-file="#{html_escape(file.to_s)}"></div>
        <textarea id="code" rows="30" cols="100">#{html_escape(content.to_s)}</textarea><br>
        <button id="update" onclick="update()">Update</button>
        <p id="status"></p>
        <script>
        function update() {
          var file = document.getElementById("file").getAttribute("data-file");
          fetch("/ostrel/code/update/?file=" + encodeURIComponent(file), { method: "POST", headers: { "Content-Type": "application/json" },
                body: JSON.stringify({ code: document.getElementById("code").value }) })
            .then(function (r) {
              var status = document.getElementById("status");
              if (r.ok) {
                status.textContent = "update successful";
                setTimeout(function () { status.textContent = ""; }, 3000);
              } else {
                r.text().then(function (t) { status.textContent = t; });
              }
            });
        }
        </script>
        #{code_list_html}
      HTML
    end

    def get_api_code_edit(_args, req)
      respond_page req, "Editor", editor_html(query_file(req))
    end

    def post_api_code_update(_args, req)
      file = query_file(req)
      if json?(req) && file
        body = json_object(req)
        code = body ? body["code"] : nil
        # Anything but a String would empty or garble the file.
        unless code.is_a?(String)
          return req.respond 400, "The request body has no String \"code\"; #{html_escape(file)} is unchanged.",
                             { "Content-Type" => "text/plain" }
        end
        written = begin
          $zub.write_file(file, code)
        rescue Exception
          false
        end
        unless written
          # A refused write is no success: the page says so.
          return req.respond 500, "Could not write #{html_escape(file)}.", { "Content-Type" => "text/plain" }
        end
      else
        file = nil unless json?(req)
      end
      respond_page req, "Editor", editor_html(file)
    end

    # The changes page links "/src_backup_NAME.rb", remote hot reload asks
    # for "/ostrel/src_backup_NAME.rb": the same file.
    def get_src_backup(_args, req)
      path = @candidate[:uri].gsub("/ostrel/", "")
      path = path[1..-1] while path.start_with?("/")
      respond_file req, "tmp/src_backup/#{path}", "text/plain"
    end

    def get_api_changes(_args, req)
      respond_file req, "tmp/src_backup/src_backup_changes.txt", "text/plain"
    end

    def get_static_file(_args, req)
      entry = STATIC_FILES[@candidate[:uri]]
      return get_docs_page(req, entry) if @candidate[:uri] == "/docs.html"
      respond_file req, entry[:source], entry[:content_type]
    end

    # A fresh build has no exported manual yet: the first request for the
    # page makes it, with the export Kernel.export_docs! runs, in the tick
    # that asked for it. An export that failed is not tried again by later
    # requests (any peer may ask for the page, and each try would hold the
    # tick as long as the export does); the page then says how to make it.
    def get_docs_page(req, entry)
      content = read_served_file(entry[:source])
      if content.nil? && @docs_export_error.nil?
        @docs_export_error = begin
          Kernel.export_docs!
          nil
        rescue Exception => e
          e.to_s
        end
        content = read_served_file(entry[:source])
        @docs_export_error ||= "#{entry[:source]} could not be read after the export." if content.nil?
      end
      return req.respond(200, content, { "Content-Type" => entry[:content_type] }) if content
      respond_page req, "Docs", <<~HTML, 500
        <p id="docs-error">The manual could not be exported: #{html_escape(excerpt(@docs_export_error))}</p>
        <p>Run <code>Kernel.export_docs!</code> in the game's console (press the backtick key) to write
        docs/docs.html, then load this page again.</p>
      HTML
    end

    def get_cached_static_file(_args, req)
      path = @candidate[:uri]
      entry = STATIC_FILES[path]
      @static_cache[path] ||= read_served_file(entry[:source])
      content = @static_cache[path]
      return respond_not_found(req) if content.nil?
      req.respond 200, content, { "Content-Type" => entry[:content_type] }
    end

    HTML_ESCAPES = { "&" => "&amp;", "<" => "&lt;", ">" => "&gt;", "\"" => "&quot;", "'" => "&#39;" }.freeze

    # One pass into one String: the interpreter finds each kind of mark on
    # from where the last one of that kind was, and the text between marks
    # is copied once.
    def html_escape(value)
      text = value.to_s
      next_at = {}
      HTML_ESCAPES.each_key do |mark|
        at = text.index(mark)
        next_at[mark] = at if at
      end
      return text if next_at.empty?
      out = ""
      pos = 0
      until next_at.empty?
        mark = nil
        at = nil
        next_at.each { |m, i| (mark = m; at = i) if at.nil? || i < at }
        out << text.byteslice(pos, at - pos) if at > pos
        out << HTML_ESCAPES[mark]
        pos = at + 1
        following = text.index(mark, pos)
        if following
          next_at[mark] = following
        else
          next_at.delete(mark)
        end
      end
      out << text.byteslice(pos, text.bytesize - pos) if pos < text.bytesize
      out
    end

    private

    def respond_text(req, text)
      req.respond 200, text.to_s, { "Content-Type" => "text/plain" }
    end

    def respond_page(req, title, body, status = 200)
      links = LINKS.map { |href, label| "<li><a href=\"#{href}\">#{label}</a></li>" }.join("\n")
      html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>#{html_escape(title)}</title></head>\n" \
             "<body>\n<h1>#{html_escape(title)}</h1>\n#{body}\n<ul class=\"links\">\n#{links}\n</ul>\n</body></html>\n"
      req.respond status, html, { "Content-Type" => "text/html" }
    end

    # Files served to anyone come only through the virtual file system, and
    # a name that climbs out or starts at the root reads as missing.
    def read_served_file(path)
      return nil if path.include?("..") || path.include?("\\") || path.start_with?("/") || path.include?("//")
      # Backups live below the base folder, where they are written.
      return $zub.ffi_file.read_root(path) if path.start_with?("tmp/src_backup/")
      $zub.ffi_file.read(path)
    end

    def respond_file(req, path, content_type)
      content = read_served_file(path)
      # Nothing is no empty file: a device that follows the edits must not
      # take a failed read for an emptied source.
      return respond_not_found(req) if content.nil?
      req.respond 200, content, { "Content-Type" => content_type }
    end

    def read_game_file(file)
      $zub.read_file(file)
    rescue Exception
      nil
    end

    def excerpt(value)
      ZUB::Log.__excerpt__(value)
    end

    def local_request?(req)
      return false unless loopback_address?(req.address.to_s)
      headers = req.headers.is_a?(Hash) ? req.headers : {}
      host = header_value(headers, "host")
      return false if host && !loopback_host?(host)
      origin = header_value(headers, "origin")
      return false if origin && !loopback_origin?(origin)
      true
    end

    def header_value(headers, name)
      headers.each { |k, v| return v.to_s.strip if k.to_s.downcase == name }
      nil
    end

    def loopback_address?(address)
      address = address[7..-1] if address.downcase.start_with?("::ffff:")
      return true if address == "::1"
      parts = address.split(".")
      parts.size == 4 && parts[0] == "127" &&
        parts.all? { |p| !p.empty? && p.size <= 3 && p.bytes.all? { |b| b >= 48 && b <= 57 } && p.to_i <= 255 }
    end

    def loopback_host?(host)
      host = host.downcase
      if host.start_with?("[")
        close = host.index("]")
        return false unless close
        rest = host[(close + 1)..-1]
        return false unless rest.empty? || port_suffix?(rest)
        return loopback_address?(host[1...close])
      end
      colon = host.index(":")
      name = colon ? host[0, colon] : host
      return false if colon && !port_suffix?(host[colon..-1])
      name == "localhost" || loopback_address?(name)
    end

    def port_suffix?(text)
      text.start_with?(":") && text.size > 1 && text[1..-1].bytes.all? { |b| b >= 48 && b <= 57 }
    end

    def loopback_origin?(origin)
      origin = origin.downcase
      ["http://", "https://"].each do |scheme|
        next unless origin.start_with?(scheme)
        rest = origin[scheme.size..-1]
        rest = rest[0...-1] if rest.end_with?("/")
        return loopback_host?(rest)
      end
      false
    end

    def parse_body(req)
      value = $zub.parse_json(req.raw_body.to_s)
      raise "* ERROR: The request body is not valid JSON." if value.nil?
      raise "* ERROR: The request body is not a JSON object." unless value.is_a?(Hash)
      value
    end

    # The body as a JSON object, nil when it is none (not JSON, an Array, a
    # bare value).
    def json_object(req)
      value = $zub.parse_json(req.raw_body.to_s)
      value.is_a?(Hash) ? value : nil
    end
  end
end
