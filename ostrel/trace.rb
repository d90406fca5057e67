module ZUB
  # Method tracing: trace!(object) wraps every method of the object's class
  # so that each call, its arguments and its time go to "logs/trace.txt".
  # Tracing ends on the next reset or successful reload.
  class Trace
    IGNORED_METHODS = [
      :define_singleton_method, :raise_immediately, :instance_of?, :raise_with_caller, :initialize_copy,
      :class_defined?, :instance_variable_get, :format, :purge_class, :instance_variable_defined?,
      :metadata_object_id, :instance_variable_set, :__printstr__, :instance_variables, :is_a?, :p,
      :kind_of?, :==, :log_once, :protected_methods, :log_once_info, :private_methods, :open, :!=,
      :initialize, :object_id, :Hash, :methods, :tick, :!, :respond_to?, :yield_self, :send,
      :instance_eval, :then, :__method__, :__send__, :log_print, :dig, :itself, :log_info,
      :remove_instance_variable, :raise, :public_methods, :instance_exec, :gets, :local_variables, :tap,
      :__id__, :class, :singleton_class, :block_given?, :_inspect, :puts, :global_variables, :getc,
      :iterator?, :hash, :to_enum, :printf, :frozen?, :print, :original_puts, :srand, :freeze, :rand,
      :extend, :eql?, :equal?, :sprintf, :clone, :dup, :to_s, :primitive_determined?, :inspect,
      :primitive?, :help, :__object_methods__, :proc, :__custom_object_methods__, :Float, :enum_for,
      :__supports_ivars__?, :nil?, :fast_rand, :or, :and, :__caller_without_noise__,
      :__zub_ruby_string_contains_source_file_path__?, :__pretty_print_exception__,
      :__zub_ruby_source_files__, :String, :log, :Array, :putsc, :Integer, :===, :here,
      :raise_error_with_kind_of_okay_message, :better_instance_information, :lambda, :fail,
      :method_missing, :__case_eqq, :caller, :raise_method_missing_better_error, :require,
      :singleton_methods, :!~, :loop, :numeric_or_default, :`, :state, :inputs, :outputs, :args=, :grid,
      :zub, :ostrel, :args, :passes, :grep_source, :grep_source_file, :f_or_default, :s_or_default,
      :i_or_default, :comment, :primitive_marker, :xrepl, :repl
    ].freeze

    UNTRACEABLE = [Object, String, Symbol, Array, Hash, Integer, Float, NilClass, TrueClass, FalseClass,
                   Proc, Class, Module, Time, Range, Exception].freeze

    TRACE_FILE = "logs/trace.txt".freeze

    RESET_TEXT = "Add trace!(SOMEOBJECT) to the top of ~tick~ and this file will be populated with invocation information.\n".freeze

    def self.traced_classes
      @traced_classes ||= []
    end

    # klass => { method name => its tracer }.
    def self.traced_methods
      @traced_methods ||= {}
    end

    def self.trace!(instance = nil)
      instance ||= self
      $trace_enabled = true
      $trace_call_depth = 0
      $trace_puts ||= []
      # The calls waiting in the trace are written with the timing table
      # they were measured in, before a new one starts.
      flush_trace
      $trace_performance = {}
      klass = instance.class
      return nil if traced_classes.include?(klass)
      if UNTRACEABLE.include?(klass)
        # The tracer itself runs on these classes: wrapping them would
        # recurse without end.
        $zub.log_info "* TRACE: ~trace!~ leaves the core class ~#{klass}~ alone; trace an object of your own classes." if $zub
        return nil
      end
      klass.__send__(:attr_accessor, :__trace_call_depth__) unless klass.method_defined?(:__trace_call_depth__)
      wrapped = {}
      klass.instance_methods(false).each do |m|
        name = m.to_s
        next if name.start_with?("__trace_") || IGNORED_METHODS.include?(m)
        wrapped[m] = __wrap__(klass, m)
        $trace_puts << "Tracing #{m} on #{klass}.\n"
      end
      traced_methods[klass] = wrapped
      traced_classes << klass
      nil
    end

    def self.__original_name__(m)
      :"__trace_original_#{m}__"
    end

    def self.__wrap__(klass, m)
      original = __original_name__(m)
      klass.__send__(:alias_method, original, m)
      trace = self
      klass.__send__(:define_method, m) do |*args, **kwargs, &block|
        trace.__traced_call__(self, klass, m, original, args, kwargs, block)
      end
      klass.instance_method(m)
    end

    def self.__traced_call__(object, klass, m, original, args, kwargs, block)
      depth = (object.__trace_call_depth__ || 0) + 1
      object.__trace_call_depth__ = depth
      $trace_call_depth = depth
      tab_width = " " * (8 * depth)
      shown = kwargs.empty? ? args : args + [kwargs]
      $trace_puts ||= []
      $trace_puts << "\n  #{tab_width}#{m}(#{shown.to_s[1..-2]})"
      $last_method_traced = original
      $trace_history ||= []
      $trace_history << [m, shown]
      started = Time.now.to_f
      begin
        # The interpreter's own send: the framework's send drops keywords.
        result = if kwargs.empty?
                   object.__interpreter_send__(original, *args, &block)
                 else
                   object.__interpreter_send__(original, *args, **kwargs, &block)
                 end
      rescue Exception => e
        depth = __leave__(object)
        $trace_puts << "\n #{tab_width} failed: #{m}"
        $trace_puts << "\n#{e}\n" if depth == 0
        $trace_call_depth = 0
        flush_trace(true)
        raise e
      end
      completion_time = ((Time.now.to_f - started) * 1000).round(2)
      __record_time__("#{klass.name}##{m}", completion_time)
      depth = __leave__(object)
      $trace_puts << "\n #{tab_width} #{completion_time > 10 ? "!!! " : ""}#{completion_time}ms success: #{m}"
      if depth == 0
        $trace_puts << "\n"
        $trace_history = []
      end
      result
    end

    def self.__leave__(object)
      depth = (object.__trace_call_depth__ || 1) - 1
      depth = 0 if depth < 0
      object.__trace_call_depth__ = depth
      $trace_call_depth = depth
      depth
    end

    def self.__record_time__(key, ms)
      $trace_performance ||= {}
      entry = ($trace_performance[key] ||= { min: 100000, max: 0, avg: 0, sum: 0, count: 0 })
      entry[:min] = ms if ms < entry[:min]
      entry[:max] = ms if ms > entry[:max]
      entry[:count] += 1
      entry[:sum] += ms
      entry[:avg] = entry[:sum].fdiv(entry[:count])
    end

    def self.flush_trace(pad_with_newline = false)
      z = $zub
      z.log_info "(Trace info flushed!)" if z
      write_waiting(pad_with_newline)
    end

    # Appends the waiting calls and the timing table to the trace file.
    def self.write_waiting(pad_with_newline = false)
      pieces = $trace_puts
      return nil if pieces.nil? || pieces.empty?
      text = "#{pieces.join.strip}\n#{timing_lines}".strip + "\n"
      text = "\n" + text if pad_with_newline
      $trace_puts = []
      z = $zub
      z.append_file_root(TRACE_FILE, text) if z && !z.production
      nil
    end

    # At the end of every step: calls made in it reach the file then, at
    # most once a second, so a trace! called once is written without
    # waiting for the next one. The rest waits for a later step or the quit.
    def self.write_after_tick
      pieces = $trace_puts
      return nil if pieces.nil? || pieces.empty?
      now = Time.now.to_f
      return nil if @written_after_tick_at && now - @written_after_tick_at < 1.0
      @written_after_tick_at = now
      write_waiting
    end

    def self.timing_lines
      perf = $trace_performance || {}
      perf.keys.sort_by { |k| -perf[k][:avg] }.map do |k|
        v = perf[k]
        "#{k}: #{v[:sum].round(2)}/#{v[:count]} #{v[:min]}ms min, #{v[:avg].round(2)}ms avg, #{v[:max]}ms max"
      end.join("\n")
    end

    def self.untrace_classes!
      traced_methods.each do |klass, names|
        names.each do |m, tracer|
          original = __original_name__(m)
          next unless klass.method_defined?(original)
          # A reload that defined the method again replaced the tracer: the
          # new definition stays, the old copy goes.
          current = klass.method_defined?(m) ? klass.instance_method(m) : nil
          klass.__send__(:alias_method, m, original) if current == tracer
          klass.__send__(:remove_method, original)
        end
      end
      @traced_methods = {}
      @traced_classes = []
      $last_method_traced = nil
      $trace_enabled = false
      z = $zub
      z.write_file_root(TRACE_FILE, RESET_TEXT) if z && !z.production && z.respond_to?(:write_file_root)
      nil
    end
  end
end
