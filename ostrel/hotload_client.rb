module ZUB
  # Remote hot reload: a production build follows the edits on a
  # development machine that runs the game with the web console on port
  # 9001. The address comes from "metadata/QUOVANT_REMOTE_HOTLOAD".
  class RemoteHotloadClientWrapper
    attr_reader :client

    def initialize(runtime)
      @runtime = runtime
      @client = nil
    end

    def start
      return if @client
      address = $zub.read_file("metadata/QUOVANT_REMOTE_HOTLOAD") rescue nil
      @client = RemoteHotloadClient.new((address || "").strip)
    end

    def tick
      return unless @client
      @client.args = @runtime.args
      @client.tick
    end
  end

  class RemoteHotloadClient
    PORT = 9001
    # Changes are polled every this many steps, once the game has run this
    # long; a failed boot request or download waits this many steps.
    POLL_STEPS = 60
    FIRST_POLL_AFTER = 300
    RETRY_STEPS = 120
    # No game source is this big: a larger download is refused as soon as
    # it shows, and nothing of it is kept.
    MAX_SOURCE_BYTES = 8 * 1024 * 1024

    attr_accessor :args

    def initialize(server_ip_address)
      @server_ip_address = server_ip_address.nil? ? "" : server_ip_address.to_s
      @state = ZUB::OpenEntity.new
      puts "* INFO: Remote Hotload Client server_available? #{server_available?}"
    end

    def hotload_client
      client = @state.hotload_client
      unless client.is_a?(ZUB::OpenEntity)
        client = @state.hotload_client = ZUB::OpenEntity.new
        client.notes = "State of the remote hot-reload client."
        client.server_ip_address = @server_ip_address
        client.changes = {}
        client.changes_queue = []
        client.write_file_queue = []
        client.reloaded_files_times = []
      end
      client
    end

    def server_available?
      return false if $zub.platform == "Emscripten"
      !@server_ip_address.empty?
    end

    # The step count of the engine, not the game's: it keeps counting while
    # the game stands still (paused after an exception).
    def should_tick?
      count = Kernel.global_tick_count
      count % POLL_STEPS == 0 && count > FIRST_POLL_AFTER
    end

    def base_url
      "http://#{@server_ip_address}:#{PORT}"
    end

    def info(text)
      log_spam "* REMOTE HOTLOAD INFO: #{text}"
    end

    # Names and texts from the other machine, as a log line quotes them.
    def quoted(value)
      ZUB::Log.__excerpt__(value)
    end

    # Only game sources the hot reloader watches, never a path that leaves
    # the game folder.
    def writable_key?(key)
      key.is_a?(String) && key.start_with?("app/") && key.end_with?(".rb") && !key.include?("..") &&
        !key.include?("\\") && !key.include?("//")
    end

    def tick
      return unless server_available?
      c = hotload_client
      polling = should_tick?
      if polling && !c.notified
        info "Hotload server found at #{@server_ip_address}:#{PORT}."
        c.notified = true
      end
      tick_write(c)
      tick_retrieve(c)
      tick_queue(c)
      tick_changes(c) if polling
      tick_boot(c) unless c.booted_at
    end

    def tick_write(c)
      c.write_file_queue.each do |entry|
        next unless writable_key?(entry[:path])
        $zub.log_info "* REMOTE HOTLOAD INFO: writing file #{quoted(entry[:path])}"
        begin
          $zub.write_file(entry[:path], entry[:text])
        rescue Exception => e
          $zub.log_info "* REMOTE HOTLOAD INFO: writing #{quoted(entry[:path])} failed.\n#{e}"
        end
      end
      c.write_file_queue = []
    end

    def tick_retrieve(c)
      download = c.http_file_changes
      return unless download.is_a?(Hash) && download[:complete]
      entry = c.processing_file_changes
      if too_large?(download)
        $zub.log_warn "* REMOTE HOTLOAD INFO: Refusing #{quoted(entry[:key])} (#{quoted(entry[:latest_file])}): " \
                      "it is over #{MAX_SOURCE_BYTES} bytes."
        # A newer version of it is fetched again; this one is not.
        download[:response_data] = nil
      elsif download[:http_response_code] == 200
        $zub.log_info "* REMOTE HOTLOAD INFO: Loading #{quoted(entry[:key])}: #{quoted(entry[:latest_file])}"
        $zub.log_info quoted(download[:response_data])
        c.write_file_queue << { path: entry[:key], text: download[:response_data] }
      else
        # Never written: a failed download is no empty file. It waits at the
        # back of the queue, so the changes behind it are not held up.
        info "Download of #{quoted(entry[:latest_file])} failed (#{download[:http_response_code]}). Retrying."
        retry_later(c, entry)
      end
      c.http_file_changes = nil
      c.processing_file_changes = nil
    end

    def too_large?(download)
      download[:response_total].to_i > MAX_SOURCE_BYTES ||
        download[:response_data].to_s.bytesize > MAX_SOURCE_BYTES
    end

    # A download the engine stops once it is over MAX_SOURCE_BYTES.
    def download(url)
      callbacks = ZUB::Runtime::HTTPCallbacks.new
      callbacks.response_limit = MAX_SOURCE_BYTES
      callbacks.ready($zub.ffi_misc.http_get(callbacks, url, nil))
    end

    def retry_later(c, entry)
      c.changes_queue << entry.merge(retry_at: Kernel.global_tick_count + RETRY_STEPS)
    end

    def tick_queue(c)
      return if c.http_file_changes || c.processing_file_changes
      now = Kernel.global_tick_count
      entry = c.changes_queue.find { |e| e[:retry_at].nil? || e[:retry_at] <= now }
      return unless entry
      c.changes_queue.delete(entry)
      url = "#{base_url}/ostrel/#{entry[:latest_file]}"
      info "Getting new version of #{quoted(entry[:latest_file])} (#{quoted(url)})."
      c.http_file_changes = download(url)
      if c.http_file_changes
        c.processing_file_changes = entry
      else
        retry_later(c, entry)
      end
    end

    def tick_changes(c)
      c.greatest_tick ||= 0
      c.last_greatest_tick ||= 0
      return unless c.booted_at
      poll = c.http_changes
      unless poll
        url = "#{base_url}/ostrel/changes/"
        info "Attempting http_get of #{url}"
        c.http_changes = $zub.http_get(url)
        return
      end
      return unless poll[:complete]
      if poll[:http_response_code] == 200
        c.last_greatest_tick = c.greatest_tick
        read_changes(c, poll[:response_data].to_s)
      end
      c.http_changes = nil
    end

    def read_changes(c, text)
      greatest = c.greatest_tick
      text.split("\n").each do |line|
        next if line.strip.empty?
        parts = line.split(",").map(&:strip)
        next unless parts.size == 3 && integer_text?(parts[1])
        file_name = parts[0].gsub("tmp/src_backup/", "")
        time = parts[1].to_i
        key = parts[2]
        greatest = time if time > greatest
        next unless time > c.booted_at
        recorded = c.changes[key]
        next unless time > (recorded ? recorded[:updated_at] : 0)
        unless writable_key?(key) && !file_name.include?("..") && !file_name.include?("/")
          info "Refusing #{quoted(key)}: only sources below app/ are followed."
          c.changes[key] = { key: key, latest_file: file_name, updated_at: time, refused: true }
          next
        end
        info "Queueing file #{quoted(file_name)} for update."
        entry = { key: key, latest_file: file_name, updated_at: time }
        c.changes[key] = entry
        # A newer version replaces one still waiting.
        c.changes_queue = c.changes_queue.reject { |e| e[:key] == key }
        c.changes_queue << entry
      end
      c.greatest_tick = greatest
    end

    def integer_text?(text)
      !text.empty? && text.bytes.all? { |b| b >= 48 && b <= 57 }
    end

    def tick_boot(c)
      debounce = (c.http_boot_debounce || 0) - 1
      debounce = 0 if debounce < 0
      debounce = RETRY_STEPS if debounce > RETRY_STEPS
      c.http_boot_debounce = debounce
      return if debounce > 0
      boot = c.http_boot
      unless boot
        url = "#{base_url}/ostrel/boot/"
        info "Attempting http_get of #{url}"
        c.http_boot = $zub.http_get(url)
        c.http_boot_debounce = RETRY_STEPS unless c.http_boot
        return
      end
      return unless boot[:complete]
      text = boot[:response_data].to_s.strip
      if boot[:http_response_code] == 200 && integer_text?(text)
        c.greatest_tick = c.last_greatest_tick = c.booted_at = text.to_i
        info "HTTP GET for local_state. boot.txt succeeded."
        info "Looking for changes after: #{c.greatest_tick}."
      else
        info "HTTP GET for boot.txt failed. Retrying."
        c.http_boot_debounce = RETRY_STEPS
      end
      c.http_boot = nil
    end
  end
end
