# Kernel: the logging puts family and the framework's own diagnostics channel.

module ZUB
  # Keys of diagnostics already logged once, so a hint shows a single time.
  module CoreOnce
    def self.first?(key)
      @seen ||= {}
      return false if @seen[key]
      @seen[key] = true
      true
    end
  end
end

module Kernel
  # The interpreter's own puts, kept for when there is no runtime to log to.
  alias_method :original_puts, :puts unless method_defined?(:original_puts)

  # Framework diagnostics go to the runtime's log. Before the runtime exists
  # (while the framework itself loads) there is nowhere to show them.
  def __zub_log__(text, level = :info)
    z = $zub
    return nil unless z
    if level == :important && Object.const_defined?(:ZUB) && ZUB.const_defined?(:Log) &&
       ZUB::Log.respond_to?(:puts_important)
      ZUB::Log.puts_important(text)
      return nil
    end
    name = level == :warn ? :log_warn : (level == :error ? :log_error : :log_info)
    name = :log_info unless z.respond_to?(name)
    z.send(name, text) if z.respond_to?(name)
    nil
  end

  def __zub_log_once__(key, text, level = :info)
    __zub_log__(text, level) if ZUB::CoreOnce.first?(key)
    nil
  end

  def puts(*args)
    z = $zub
    unless z && z.respond_to?(:log_info)
      original_puts(*args)
      return nil
    end
    production = z.respond_to?(:production) && z.production
    logged = false
    if !production && z.respond_to?(:__puts_text__)
      # One String, the usual puts: the log and logs/puts.txt share one copy
      # of it, and the file is written off the tick.
      logged = args.length == 1 && args[0].is_a?(String) && !$puts_with_caller
      z.__puts_text__(logged ? args[0] : args.join("\n"), logged)
    elsif !production && z.respond_to?(:append_file_root)
      # One copy of a long text, not two.
      z.append_file_root("logs/puts.txt", args.join("\n") << "\n")
    end
    unless logged
      if $puts_with_caller
        where = caller[0, 3].join(", ")
        args.each { |a| z.log_info("#{a} (#{where})") }
      else
        args.each { |a| z.log_info(a) }
      end
    end
    if $trace_enabled
      indent = " " * (8 * ($trace_call_depth || 0).to_i)
      $trace_puts ||= []
      $trace_puts << "\n" + args.map { |a| "#{indent}#{a}" }.join("\n")
    end
    nil
  end

  def putz(*args)
    puts(*args)
  end

  def puts6(*args)
    Kernel.tick_count % 6 == 0 ? puts(*args) : nil
  end

  def puts60(*args)
    Kernel.tick_count % 60 == 0 ? puts(*args) : nil
  end

  def puts600(*args)
    Kernel.tick_count % 600 == 0 ? puts(*args) : nil
  end

  def putz6(*args)
    puts6(*args)
  end

  def putz60(*args)
    puts60(*args)
  end

  def putz600(*args)
    puts600(*args)
  end

  def add_caller_to_puts!
    $puts_with_caller = true
  end

  def remove_caller_from_puts!
    $puts_with_caller = false
  end

  def self.const_defined?(value, *rest)
    answer = super
    if !answer && Module.const_defined?(value)
      __zub_log_once__(:did_you_mean_module_const_defined?,
                       "* INFO: Did you mean to call ~Module::const_defined?~\n" \
                       "~Kernel::const_defined?~ only looks at constants defined inside ~Kernel~, " \
                       "and ~#{value}~ is not one of them. ~Module::const_defined?(#{value.inspect})~ " \
                       "looks at every top-level constant and answers true.")
    end
    answer
  end
end

$puts_with_caller = false if $puts_with_caller.nil?
