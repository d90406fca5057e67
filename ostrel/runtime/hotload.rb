module ZUB
  class Runtime
    # Watches the game's Ruby files (and, in a development build, the
    # framework's own) and queues a changed file for loading. Also runs the
    # mailbox: Ruby code another program writes into "app/mailbox.rb".
    module Hotload
      CORE_FILES = [
        "repl.rb", "app/main.rb", "app/repl.rb", "app/tests.rb", "app/test.rb", "app/stdin.rb"
      ].freeze

      FRAMEWORK_FILES = [
        "ostrel/docs.rb", "ostrel/help.rb", "ostrel/kernel_docs.rb", "ostrel/kernel.rb",
        "ostrel/easing.rb", "ostrel/top_level.rb", "ostrel/log.rb", "ostrel/geometry.rb",
        "ostrel/attr_zub.rb", "ostrel/attr_sprite.rb", "ostrel/object.rb", "ostrel/object_matrix.rb",
        "ostrel/class.rb", "ostrel/string.rb", "ostrel/entity.rb", "ostrel/strict_entity.rb",
        "ostrel/open_entity.rb", "ostrel/serialize.rb", "ostrel/primitive.rb",
        "ostrel/nil_class_false_class.rb", "ostrel/symbol.rb", "ostrel/numeric_deprecated.rb",
        "ostrel/numeric.rb", "ostrel/hash_deprecated.rb", "ostrel/hash.rb",
        "ostrel/outputs_deprecated.rb", "ostrel/array_docs.rb", "ostrel/array.rb", "ostrel/outputs.rb",
        "ostrel/inputs.rb", "ostrel/mouse_docs.rb", "ostrel/recording.rb", "ostrel/grid.rb",
        "ostrel/layout.rb", "ostrel/args_deprecated.rb", "ostrel/fn.rb", "ostrel/args.rb",
        "ostrel/args_docs.rb", "ostrel/console_prompt.rb", "ostrel/console_menu.rb",
        "ostrel/console_evaluator.rb", "ostrel/console.rb", "ostrel/assert.rb", "ostrel/tests.rb",
        "ostrel/controller_config.rb", "ostrel/runtime/draw.rb", "ostrel/runtime/deprecated.rb",
        "ostrel/runtime/framerate.rb", "ostrel/runtime/c_bridge.rb", "ostrel/runtime/hotload.rb",
        "ostrel/runtime/backup.rb", "ostrel/runtime/async_require.rb", "ostrel/runtime/autocomplete.rb",
        "ostrel/runtime/texture_atlas.rb", "ostrel/api.rb", "ostrel/runtime.rb",
        "ostrel/runtime_docs.rb", "ostrel/trace.rb", "ostrel/readme_docs.rb", "ostrel/hotload_client.rb",
        "ostrel/wizards.rb", "ostrel/ios_wizard.rb", "ostrel/itch_wizard.rb",
        "ostrel/runtime/benchmark.rb"
      ].freeze

      MAILBOX = "app/mailbox.rb".freeze

      attr_accessor :suppress_hotload, :suppress_mailbox, :files_reloaded, :reloaded_files

      def hotload_init
        @hotload_if_needed = 0
        @mailbox_if_needed = 0
        @suppress_mailbox = true
        @file_mtimes = {}
        @mailbox_handled_sum = nil
        (files_to_reload + [MAILBOX]).each { |file| __record_mtime__(file) }
      end

      def files_to_reload
        files = @rcb_release_mode ? [] : FRAMEWORK_FILES.dup
        files.concat(CORE_FILES)
        files.concat(@required_files || [])
        files.uniq
      end

      # Called on every engine step, before the rate gate. Idle until the
      # game has ticked once, and in a production build unless remote hot
      # reload feeds it.
      def hotload_if_needed
        return if Kernel.tick_count < 0
        return if @production && !@remote_hotload_enabled
        hotload_source_files
        check_mailbox
      end

      def hotload_source_files
        @hotload_if_needed = (@hotload_if_needed || 0) + 1
        return if @hotload_if_needed < 60
        @hotload_if_needed = 0
        files_to_reload.each { |file| reload_if_needed(file) }
        @console.enable
      end

      def check_mailbox
        if @mailbox_if_needed == :force
          @mailbox_if_needed = 1
          reload_if_needed(MAILBOX, true)
        else
          @mailbox_if_needed = (@mailbox_if_needed || 0) + 1
          interval = @suppress_mailbox ? 60 : 3
          if @mailbox_if_needed % interval == 0
            @mailbox_if_needed = 1
            reload_if_needed(MAILBOX, __mailbox_waiting__?)
          end
        end
      end

      # The runtime's file writers call this: writing the mailbox makes the
      # next check look at it at once.
      def hotload_on_write_file(file_name)
        @mailbox_if_needed = :force if file_name.to_s.split("/").last == "mailbox.rb"
      end

      # A file has changed when its size or its modification time (to the
      # nanosecond on disk) differs from the last one handled. Two saves can
      # still share both (the same size within one tick of the file system's
      # clock, or a time set by hand), so while the file's time is within two
      # seconds of the clock, or its last change was handled less than two
      # seconds ago, its content's checksum is compared too (and once more
      # after that window has passed).
      def reload_if_needed(file, force = false)
        entry = @file_mtimes[file] || __record_mtime__(file)
        stamp = __stamp__(file)
        key = stamp && [stamp[0], stamp[1]]
        now = Time.now.to_f
        recent = stamp && (stamp[2] || (entry[:changed_at] && now - entry[:changed_at] < 2.0))
        sum = recent || entry[:sum] || file == MAILBOX ? @ffi_file.checksum(file) : nil
        changed = force || entry[:pending] || key != entry[:last] || (entry[:sum] && sum != entry[:sum])
        unless changed
          entry[:sum] = recent ? entry[:sum] || sum : nil
          return nil
        end
        entry[:changed_at] = now
        # Taken before the file is read for loading: a save landing in
        # between then counts as a change at the next check.
        sum ||= @ffi_file.checksum(file)
        result = reload_ruby_file(file)
        on_load_succeeded(file) if result == true
        # A change that could not be queued yet (a load of the same file
        # happened moments ago) stays a change, so a later check queues it;
        # taking it as handled would lose that save.
        entry[:pending] = result == :debounced
        entry[:last] = key
        entry[:sum] = sum
        @mailbox_handled_sum = sum if file == MAILBOX
        result
      end

      def on_load_succeeded(file)
        @files_reloaded = [] unless @files_reloaded.is_a?(Array)
        @reloaded_files = [] unless @reloaded_files.is_a?(Array)
        @files_reloaded << file unless @files_reloaded.include?(file)
        @reloaded_files << file unless @reloaded_files.include?(file)
        ZUB::Trace.untrace_classes!
      end

      # true when the file was queued (or needs nothing), :debounced when it
      # changed again too soon after its last load and must be retried, false
      # when checking it failed.
      def reload_ruby_file(file)
        return false unless file.end_with?(".rb") || file.end_with?(".rbc")
        return true if @suppress_hotload
        backup_create(file)
        bytecode = file.end_with?(".rbc")
        text = @ffi_file.read(file)
        if text.nil? || (bytecode ? text.empty? : text.strip.empty?)
          # An empty main file still has to count as loaded, or the game
          # could never start.
          mark_ruby_file_for_reload(file) if text && @load_status != :ready
          return true
        end
        result = bytecode ? "Syntax OK" : @ffi_mrb.parse(text)
        if result == "Syntax OK"
          return __process_mailbox__(file) if file.include?("mailbox.rb")
          return :debounced unless mark_ruby_file_for_reload(file)
          log_debug "Marked #{file} for reload. (#{Kernel.global_tick_count})", "Engine"
          return true
        end
        report = __syntax_report__(result)
        if @load_status == :quovant_started || @load_status == :main_rb_first_time_load
          mark_ruby_file_for_reload(file)
          @main_rb_load_exception ||= { file: file, error: report }
          return true
        end
        raise "** Failed to reload #{file}.\n#{report}\n\n"
      rescue Exception => e
        __capture_exception__(e, :exception)
        false
      end

      def reset_all_mtimes
        (@file_mtimes.keys + files_to_reload).uniq.each { |file| __record_mtime__(file) }
      end

      def __process_mailbox__(file)
        code = @ffi_file.read(file).to_s.strip
        write_file(file, "")
        copy = __mailbox_copy_path__(file)
        write_file(copy, code)
        reload_if_needed(copy, true)
        true
      end

      # "mailbox-processed/mailbox-<global tick>.rb" beside the mailbox. A
      # second command handled in the same global tick (calls that the rate
      # gate refuses still check the mailbox, as does the first call)
      # gets "-2", "-3", ... instead of overwriting the first before it ran.
      def __mailbox_copy_path__(file)
        base = file.gsub("mailbox.rb", "mailbox-processed/mailbox-#{Kernel.global_tick_count}")
        copy = "#{base}.rb"
        n = 1
        while __stamp__(copy)
          n += 1
          copy = "#{base}-#{n}.rb"
        end
        copy
      end

      # A command in the mailbox is run and the mailbox emptied, so a
      # mailbox that holds text other than the text last handled is looked
      # at whatever its time says (a command written in the same tick of the
      # clock as the emptying, or before the game started).
      def __mailbox_waiting__?
        stamp = __stamp__(MAILBOX)
        return false unless stamp && stamp[0] > 0
        @ffi_file.checksum(MAILBOX) != @mailbox_handled_sum
      end

      # [size, modification time in nanoseconds, changed in the last two
      # seconds], nil for a missing file.
      def __stamp__(file)
        @ffi_file.stamp(file)
      end

      def __record_mtime__(file)
        stamp = __stamp__(file)
        sum = stamp && stamp[2] ? @ffi_file.checksum(file) : nil
        @file_mtimes[file] = { last: stamp && [stamp[0], stamp[1]], sum: sum, pending: false }
      end

      # The parser's report is padded with zero bytes; messages want the
      # text alone.
      def __syntax_report__(result)
        result.to_s.delete("\0").rstrip
      end
    end
  end
end
