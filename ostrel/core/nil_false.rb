# Nil coercion: after an entity property read gives nil (or false), the next
# message nil does not understand creates a nested entity under that property
# and goes to it, so args.state.player.x = 10 works on first use.
#
# At most one coercion is armed at a time. It ends at its first use, when the
# property has been assigned meanwhile, when the game's tick that armed it is
# over (NilClassFalseClass.disarm!, which the runtime may also call then), and
# at any later step; a stale coercion would otherwise answer messages sent to
# unrelated nils, so that x = nil; x.abs gave a number.

ARRAY_WHITELIST = [:map, :flat_map, :map_with_index] unless Object.const_defined?(:ARRAY_WHITELIST)

$nil_class_method_missing_assigned = false if $nil_class_method_missing_assigned.nil?

module NilClassFalseClass
  # Methods that stay when coercion is disabled: framework code disarms
  # unconditionally, and that must keep working.
  KEEP_WHEN_DISABLED = [:unassign_method_missing, :unassign_method_missing_and_raise]

  class << self
    # [value, hash, name, counter, phase] of the armed coercion, or nil.
    def __armed__
      @armed
    end

    def arm!(value, hash, name, counter)
      return nil if $disable_nil_coersion
      @armed = [value, hash, name, counter, __phase__]
      $nil_class_method_missing_assigned = true
      nil
    end

    def disarm!
      @armed = nil
      $nil_class_method_missing_assigned = false
      nil
    end

    def armed?
      !@armed.nil?
    end

    # The step, and whether the game's tick is running: a coercion lives only
    # within the phase that armed it.
    def __phase__
      z = $zub
      inside = z && z.respond_to?(:inside_tick?) ? (z.inside_tick? ? true : false) : nil
      [Kernel.global_tick_count, inside]
    end

    # The armed coercion for value, dropping one left over from an earlier
    # phase.
    def armed_for(value)
      armed = @armed
      return nil unless armed && armed[0].equal?(value)
      if armed[4] != __phase__
        disarm!
        return nil
      end
      armed
    end

    # Turns coercion off for good: nil and false lose the coercion methods and
    # answer missing methods like any other object.
    def disable!
      return nil if @disabled
      @disabled = true
      $disable_nil_coersion = true
      disarm!
      (instance_methods(false) - KEEP_WHEN_DISABLED).each do |m|
        # Undefined on the classes themselves: their method caches must forget
        # the module's entries.
        [NilClass, FalseClass].each { |k| k.send(:undef_method, m) }
      end
      nil
    end

    def disabled?
      @disabled ? true : false
    end

    def __coerce__(value, m, args, block)
      armed = armed_for(value)
      return value.raise_method_missing_better_error(m, *args, &block) unless armed
      hash = armed[1]
      name = armed[2]
      unless hash[name].nil?
        # The property was assigned after the read that armed this: the nil
        # here is some other nil.
        disarm!
        return value.raise_method_missing_better_error(m, *args, &block)
      end
      if args.length >= 2
        value.unassign_method_missing_and_raise("* ERROR:\nUndefined method for #{value.class}. Method: #{m}.\n\n")
      end
      __count_thrash__(armed, m, args)
      disarm!
      key = m.to_s
      key = key[0..-2] if key.end_with?("=")
      if key == name.to_s
        hash[name] = args[0]
        return args[0]
      end
      if m == :[] && !args[0].is_a?(Symbol)
        puts __ambiguous_indexor_text__(name, args)
        return value.raise_method_missing_better_error(m, *args, &block)
      end
      hash[name] = __new_entity__(name)
      hash[name].send(m, *args, &block)
    end

    def __new_entity__(name)
      ZUB::OpenEntity.new(name)
    rescue ArgumentError
      ZUB::OpenEntity.new
    end

    # Counts uses of the coercion per message in the entity's counter: the
    # fourth use of a message warns, and beyond five the coercion is ended
    # (with the limit text, which is not raised: a game may well build more
    # than five nested entities through the same first message).
    def __count_thrash__(armed, m, args)
      hash = armed[1]
      name = armed[2]
      counter = armed[3]
      return nil unless counter.is_a?(Hash)
      counter[m] ||= 0
      counter[m] += 1 unless m == :[] || m == :[]=
      if counter[m] == 4
        text = if hash[name].nil?
                 "* WARNING: Method invocation on a nil value detected.\n" \
                 "The method #{m} with args #{args} was invoked on #{name} within args.state, but #{name} has a\n" \
                 "value of nil (the invocation of #{m} was suppressed). Consider setting\n" \
                 "a default value for #{name} to avoid null reference exceptions later on.\"\n\n" +
                 caller.map { |l| "** #{l}" }.join("\n")
               else
                 __local_variable_warning__(m, args, __first_game_caller__(caller))
               end
        __zub_log__(text, :warn)
      end
      if counter[m] > 5
        armed[0].unassign_method_missing_and_raise(
          "* ERROR:\nThe method #{m} was invoked on #{name} within args.state, but #{name} has\n" \
          "a value of nil. The temporary coersion of this nil value, has reached it's\n" \
          "invocation limit.\n\nHere are the details:\n\n#{hash}\n\nmember: [#{m}]\nattribute: [#{name}].\n\n" \
          "Set a default value for this property.\n\n"
        )
      end
      nil
    end

    def __ambiguous_indexor_text__(name, args)
      "* ERROR: Ambiguous indexor invocation.\n" \
      "The property ~#{name}~ was never set, and it was indexed with #{args[0].inspect}.\n" \
      "It isn't clear whether ~#{name}~ should be an Array, a Hash or an entity, so it must\n" \
      "be initialised to one of them before it is indexed, for example with one of:\n\n" \
      "#+begin_src\n" \
      "  args.state.#{name} ||= []\n" \
      "  args.state.#{name} ||= {}\n" \
      "  args.state.#{name} ||= args.state.new_entity(:#{name})\n" \
      "#+end_src\n"
    end

    def __first_game_caller__(lines)
      line = lines.find { |l| !l.include?("ostrel/") } || lines[0] || ""
      line.split(":in")[0]
    end

    def __local_variable_warning__(m, args, where)
      "* WARNING: Method invocation on a nil value detected.\n" \
      "The method #{m} with args #{args} was invoked at #{where}, but the local variable has a\n" \
      "value of nil (the invocation of #{m} was suppressed). Consider setting\n" \
      "a default value for the local variable to avoid null reference exceptions later on.\"\n\n"
    end

    # With nothing armed, a hint at most once per 60 calls.
    def __local_thrash_hint__(m, args, lines)
      $check_thrash_help_message_debounce ||= 0
      if $check_thrash_help_message_debounce <= 0
        __zub_log__(__local_variable_warning__(m, args, __first_game_caller__(lines)), :warn)
        $check_thrash_help_message_debounce = 60
      else
        $check_thrash_help_message_debounce -= 1
      end
      nil
    end
  end

  def assign_method_missing(hash, name, thrash_counter)
    NilClassFalseClass.arm!(self, hash, name, thrash_counter)
  end

  def unassign_method_missing
    NilClassFalseClass.disarm!
  end

  # Disarms. The error text is not raised: see __count_thrash__.
  def unassign_method_missing_and_raise(_error)
    NilClassFalseClass.disarm!
  end

  def __check_thrash__!(m, args)
    armed = NilClassFalseClass.armed_for(self)
    return NilClassFalseClass.__local_thrash_hint__(m, args, caller) unless armed
    NilClassFalseClass.__count_thrash__(armed, m, args)
  end

  def feels_like_an_array?(name, args)
    (name == :at && args.length == 1) || ARRAY_WHITELIST.include?(name)
  end

  def feels_like_a_hash?(name, args)
    return true if name == :fetch && args.length == 1
    nil
  end
end

class NilClass
  include NilClassFalseClass

  def method_missing(m, *args, &block)
    NilClassFalseClass.__coerce__(self, m, args, block)
  end
end

class FalseClass
  include NilClassFalseClass
  include ValueType

  def method_missing(m, *args, &block)
    NilClassFalseClass.__coerce__(self, m, args, block)
  end
end

class TrueClass
  include ValueType
end
