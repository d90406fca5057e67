# What the interpreter here lacks or gets wrong, and games or the framework
# expect.

module Kernel
  alias_method :__interpreter_send__, :send unless method_defined?(:__interpreter_send__)

  # The interpreter's own send hands method_missing the wrong arguments when
  # the method does not exist (so obj.send(:x=, 5) on a dynamic record stored
  # nil). Missing methods therefore go to method_missing directly.
  def send(name, *args, &block)
    return __interpreter_send__(name, *args, &block) if __zub_has_method__?(name)
    method_missing(name.to_sym, *args, &block)
  end

  def __send__(name, *args, &block)
    return __interpreter_send__(name, *args, &block) if __zub_has_method__?(name)
    method_missing(name.to_sym, *args, &block)
  end

  def public_send(name, *args, &block)
    return __interpreter_send__(name, *args, &block) if __zub_has_method__?(name)
    method_missing(name.to_sym, *args, &block)
  end

  # Whether the object has the method itself, leaving respond_to_missing? out.
  def __zub_has_method__?(name)
    return true if self.class.method_defined?(name)
    return singleton_class.method_defined?(name) if is_a?(Module)
    singleton_methods.include?(name.to_sym)
  end

  # Quitting is the runtime's decision: exit asks for it, and the engine ends
  # the run after the current tick. Nothing is unwound here.
  # The status (true, false or an Integer) becomes the process's exit code.
  def exit(status = true)
    Kernel.__request_exit__(status)
  end

  def self.exit(status = true)
    __request_exit__(status)
  end

  def self.__request_exit__(status)
    z = $zub
    if z && z.respond_to?(:request_exit)
      z.request_exit(status)
    elsif z && z.respond_to?(:request_quit)
      z.request_quit
    end
    nil
  end

  # The game runs on a fixed 60 Hz schedule that must never block, so sleep
  # returns at once; waiting is done by counting ticks.
  def sleep(*_args)
    __zub_log_once__(:kernel_sleep_ignored,
                     "* WARNING: ~sleep~ does nothing here.\n" \
                     "The game's tick must never block the simulation. Count ticks instead, " \
                     "for example with ~$zub.schedule_callback(Kernel.tick_count + 60) { ... }~.",
                     :warn)
    0
  end
end

module Enumerable
  # Walks self, then each of the others, as one sequence.
  def chain(*others)
    sources = others.unshift(self)
    Enumerator.new do |y|
      sources.each { |source| source.each { |e| y << e } }
    end
  end

  # 0 (or init) plus each element or the block's value for it. Arrays are
  # walked by index; other collections through each.
  def sum(init = 0, &blk)
    total = init
    if is_a?(Array)
      i = 0
      n = length
      while i < n
        v = self[i]
        total += blk ? blk.call(v) : v
        i += 1
      end
    else
      each { |v| total += blk ? blk.call(v) : v }
    end
    total
  end
end
