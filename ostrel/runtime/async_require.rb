module ZUB
  class Runtime
    # Ruby files are never loaded from inside Ruby: require and the hot
    # reloader put a path on the reload list, and the engine's tick loads the
    # list before it steps the framework. Every load is kept in the history.
    module AsyncRequire
      BYTECODE_HEADER = "RITE0300".freeze
      MAIN_FILES = ["app/main.rb", "app/main.rbc"].freeze

      attr_reader :reload_list, :required_files

      def async_require_init
        @reload_list = []
        @reload_list_history = {}
        @is_reloading = false
        @load_pass_open = false
        @exception_occured = false
      end

      def require(file)
        file = file.to_s
        file += "c" if file.end_with?(".rb") && __bytecode_file__?(file + "c")
        raise "#{file} does not exist." unless @ffi_file.path_exists(file)
        unless file.end_with?(".rbc")
          text = @ffi_file.read(file)
          raise "#{file} could not be read." unless text
          result = @ffi_mrb.parse(text)
          raise "** Failed to load #{file}.\n#{__syntax_report__(result)}\n\n" unless result == "Syntax OK"
        end
        mark_ruby_file_for_reload(file)
        @required_files << file unless @required_files.include?(file)
        nil
      end

      # Returns the list when the path was queued, nil when it was not (its
      # last load event is under 60 global ticks old).
      def mark_ruby_file_for_reload(path)
        record = (@reload_list_history[path] ||= { current: {}, history: [] })
        last = record[:history][-1]
        return nil if last && last[:global_at] + 60 > Kernel.global_tick_count
        __reload_event__(path, :reload_queued)
        log_info "** INFO: =#{path}= queued to load via ~require~. (#{Kernel.global_tick_count}, #{Kernel.tick_count})", "Engine"
        # The engine drains this very Array, so a file required while a pass
        # is loading is loaded later in the same pass.
        @reload_list << path
        @reload_list.uniq!
        __reload_event__(path, :processing) if @load_pass_open
        @reload_list
      rescue Exception => e
        raise "* EXCEPTION: ~Runtime#mark_ruby_file_for_reload~ failed for =#{path}=.\n#{e}"
      end

      def get_ruby_reload_list
        @reload_list = [] unless @reload_list.is_a?(Array)
        return [] if @reload_list.empty?
        @reload_list.each { |path| __reload_event__(path, :processing) }
        @exception_occured = false
        @is_reloading = true
        @load_pass_open = true
        @reload_list
      end

      # The engine's word that a queued file did not run: it raised (error is
      # the exception), or it could not be read or parsed (error says why).
      # Before the game is ready the failure is held back until its first
      # tick, so the game starts paused on it with the reloader running.
      def reload_failed(path, error)
        path = path.to_s
        @reload_list_history[path] ||= { current: {}, history: [] }
        __reload_event__(path, :reload_failed)
        detail = error.is_a?(Exception) ? "#{error.message} (#{error.class})" : error.to_s.delete("\0").rstrip
        log_error "* ERROR: =#{path}= failed to load. (#{Kernel.global_tick_count}, #{Kernel.tick_count})\n#{detail}", "Engine"
        if @load_status != :ready
          @main_rb_load_exception ||= { file: path, error: detail }
        else
          failure = RuntimeError.new("** Failed to reload #{path}.\n#{detail}\n\n")
          failure.set_backtrace(error.backtrace) if error.is_a?(Exception) && error.backtrace
          __capture_exception__(failure, :exception_on_load)
        end
        nil
      end

      def reload_complete
        return nil unless @is_reloading
        @is_reloading = false
        @load_pass_open = false
        unless @exception_occured
          unpause!
          @console.hide if [:exception, :exception_on_load].include?(@console.show_reason)
        end
        @reload_list_history.each do |path, record|
          # Files still queued were queued after this pass and load next time.
          next unless record[:current][:event] == :processing
          __reload_event__(path, :reload_completed)
          log_info "* INFO: =#{path}= reloaded. (#{Kernel.global_tick_count}, #{Kernel.tick_count})", "Engine"
        end
        $layout.reset if $layout
        main_rb_loaded!
      end

      def main_rb_loaded!
        methods = Object.instance_methods
        methods += $game.class.instance_methods if $game
        if @main_rb_methods
          added = methods - @main_rb_methods
          unless added.empty?
            log_info "* INFO: New methods discovered.\n" + added.map { |m| "** #{m.inspect}\n" }.join + "\n"
          end
        end
        @main_rb_methods = methods
        process_load_status
      end

      def reload_history
        @reload_list_history
      end

      def reload_history_pending
        @reload_list_history.reject { |_path, record| record[:current][:event] == :reload_completed }
      end

      def pending_reload?
        @reload_list_history.any? do |_path, record|
          event = record[:current][:event]
          event == :reload_queued || event == :processing
        end
      end

      # A failed first load also counts: the game then starts with the
      # failure shown and the reloader watching for the fix.
      def main_rb_reload_completed?
        MAIN_FILES.any? do |main|
          record = @reload_list_history[main]
          record && record[:history].any? { |e| e[:event] == :reload_completed || e[:event] == :reload_failed }
        end
      end

      def files_being_reloaded?
        @is_reloading
      end

      # Files are queued that the engine has not taken yet: it loads them
      # before its next call.
      def __load_asked__?
        @reload_list.is_a?(Array) && !@reload_list.empty?
      end

      # The main file to load: its bytecode when that is this Ruby's, else its
      # source, else none.
      def __main_file__
        return "app/main.rbc" if __bytecode_file__?("app/main.rbc")
        return "app/main.rb" if @ffi_file.path_exists("app/main.rb")
        nil
      end

      # Bytecode of another Ruby version would not load; its source is used
      # instead.
      def __bytecode_file__?(path)
        return false unless @ffi_file.path_exists(path)
        bytes = @ffi_file.read(path)
        !bytes.nil? && bytes.byteslice(0, 8) == BYTECODE_HEADER
      end

      def __reload_event__(path, event)
        entry = { path: path, global_at: Kernel.global_tick_count, event: event }
        record = (@reload_list_history[path] ||= { current: {}, history: [] })
        record[:current] = entry
        record[:history] << entry
        entry
      end
    end
  end
end
