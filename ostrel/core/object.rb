# Object: class macros, defaults, reflection helpers, the missing-method
# diagnostics and the exception text the runtime shows when a tick raises.

# Plain data: serialisation and the outputs code take these values as they are.
module ValueType
end

# Stands in for nil in diagnostics about nil's missing methods.
class NIL
  def self.method_missing(name, *args, &block)
    super
  end
end

# Every file of the framework and of the game runs with the interpreter's
# single top-level object as self; missing methods on it get their own text.
ZUB.const_set(:TOP_LEVEL, self) unless ZUB.const_defined?(:TOP_LEVEL)

# What repl blocks run against: the bare minimum a console snippet needs.
class BareDefinitionsContainer
  def assert
    ZUB::Assert.new
  end

  def args
    $zub.args
  end
end

class Object
  def self.attr(*names)
    names.each { |n| attr_accessor(n) }
  end

  def self.attr_accessor(*names)
    @__attributes__ ||= []
    names.each do |n|
      n = n.to_sym
      @__attributes__ << n unless @__attributes__.include?(n)
    end
    super
  end

  def self.attributes
    @__attributes__ || []
  end

  def self.attr_sprite
    include AttrSprite
  end

  def self.attr_rect
    include AttrRect
  end

  def self.attr_zub
    include AttrZUB
  end

  def self.attr_line
    include AttrLine
  end

  def self.zub_args
    raise "* ERROR: zub_args has been deprecated for the better named class macro: attr_zub.\n** BACKTRACE:\n" +
          caller.map { |l| "*** #{l}" }.join("\n")
  end

  def fn
    Fn
  end

  def attr_sprite
    self.class.include(AttrSprite) unless is_a?(AttrSprite)
  end

  def attr_rect
    self.class.include(AttrRect) unless is_a?(AttrRect)
  end

  def attr_zub
    self.class.include(AttrZUB) unless is_a?(AttrZUB)
  end

  def attr_line
    self.class.include(AttrLine) unless is_a?(AttrLine)
  end

  def purge_class(name)
    name = name.to_sym if name.is_a?(String)
    raise "* ERROR:\nPurge class requires a symbol.\n\n" unless name.is_a?(Symbol)
    Object.send(:remove_const, name) if Object.const_defined?(name)
  end

  def raise_immediately(e, m, *args)
    puts e.to_s.rstrip if e
    text = "** value: #{self}\n** type: #{self.class}\n** method: :#{m}\n** args: #{args}\n** docs: $zub.docs.#{m}\n"
    raise e.exception(text) if e.is_a?(Exception)
    raise text
  end

  def raise_with_caller(e, inner = nil)
    __zub_log__(inner.to_s) if inner
    raise e
  end

  def or(other)
    self ? self : other
  end

  def and(other)
    self ? other : self
  end

  def __supports_ivars__?
    self ? true : false
  end

  def fast_rand
    return rand unless self
    list = Object.__fast_rand_values__
    list.shuffle!
    list[0]
  end

  def self.__fast_rand_values__
    @__fast_rand_values__ ||= (0..100).map { |i| (i / 100.0).round(2) }
  end

  def numeric_or_default(d = 0)
    is_a?(Numeric) ? self : d
  end

  def f_or_default(d = 0)
    is_a?(Numeric) ? to_f : d
  end

  def i_or_default(d = 0)
    is_a?(Numeric) ? to_i : d
  end

  def s_or_default(d = "")
    self ? to_s : d
  end

  def require(file)
    $zub.require(file)
  end

  def to_s
    text = super
    klass = self.class
    if $zub && ZUB::CoreOnce.first?("to_s #{klass.name}")
      __zub_log__("The .to_s function for type [#{klass}] probably doesn't look too helpful. " \
                  "Trying calling the .help function or .docs function. #{text}")
    end
    text
  end

  def inspect
    __serialization_help_once__(self.class.name.to_s)
    text = super
    # The interpreter shows instance variables only while to_s is its own;
    # the to_s above would hide them, so they are added back here.
    ivars = instance_variables
    return text if ivars.empty? || !text.end_with?(">") || !self.class.instance_method(:to_s).owner.equal?(Object)
    seen = (Object.__inspecting__[object_id] ||= 0)
    return text if seen > 0
    Object.__inspecting__[object_id] = 1
    begin
      text[0..-2] + " " + ivars.map { |n| "#{n}=#{instance_variable_get(n).inspect}" }.join(", ") + ">"
    ensure
      Object.__inspecting__.delete(object_id)
    end
  end

  # Objects whose inspect is under way, so a cycle shows once.
  def self.__inspecting__
    @__inspecting__ ||= {}
  end

  def serialize
    __serialization_help_once__(self.class.name.to_s.to_sym)
    nil
  end

  def __serialization_help_once__(key)
    klass = self.class
    return nil if klass.name.to_s.include?("ZUB::")
    return nil unless $zub && ZUB.const_defined?(:Help) && ZUB::Help.respond_to?(:serialization_implementation_help)
    __zub_log__(ZUB::Help.serialization_implementation_help(klass)) if ZUB::CoreOnce.first?([:serialization_help, key])
    nil
  end

  # primitive_marker and id, both nil, are the engine's
  # (engine/ruby/array_primitive.cpp): every value added to an outputs
  # collection is asked.

  def xrepl
    nil
  end

  def comment
    nil
  end

  def metadata_object_id
    object_id
  end

  def trace!(instance = nil)
    return nil if equal?(Object) && instance.nil?
    ZUB::Trace.trace!(instance || self)
  end

  def repl(&block)
    repl_silent(&block)
    console = $zub && $zub.respond_to?(:console) && $zub.console
    console.set_command("$zub.console.close", :repl_rb) if console && console.respond_to?(:set_command)
    nil
  end

  def repl_silent(&block)
    BareDefinitionsContainer.new.instance_eval(&block) if block
    nil
  end

  def associate(hash = nil)
    to_hash.merge(hash || {})
  end

  def let
    unless block_given?
      raise "* ERROR: Object#let needs a block. Here's an example of how to use let:\n\n" \
            "#+begin_src\n  def tick args\n    args.state.player.let do |p|\n      p.x += 1\n    end\n  end\n#+end_src\n\n"
    end
    yield self
  end

  def ivar(name)
    instance_variable_get("@#{name}")
  end

  def ivar!(name, value)
    instance_variable_set("@#{name}", value)
  end

  def into(other)
    other << self
  end

  def hmap(opts = {})
    opts
  end

  def pretty_print(o)
    ($fn || ZUB::Fn).pretty_print(o)
  end

  def pretty_format(o)
    ($fn || ZUB::Fn).pretty_format(o)
  end

  def help
    if instance_of?(Object)
      "\nType $zub.help into the console.\n"
    else
      "\nCustomized help is not available for type [#{self.class}]. But, here are a list of methods that are available to invoke:\n\n" \
      "#{__custom_object_methods__}\n\n" \
      "If the methods above don't provide you what you need, you should contact Quovant about fleshing this out a bit more.\n"
    end
  end

  def docs
    klass = self.class
    if Object.const_defined?(:Docs) && klass.is_a?(Docs)
      klass.docs
    else
      "* DOCS ERROR: #{klass.name} does not have any documentation.\n" \
      "To add documentation to a class, extend ~Docs~ and define class methods starting with ~docs_~:\n\n" \
      "#+begin_src\n  class #{klass.name}\n    extend Docs\n\n    def self.docs_method_name\n      <<-S\n  * DOCS: ~#{klass.name}#method_name~\n  S\n    end\n  end\n#+end_src\n"
    end
  end

  # The methods every plain object has; help and completion leave them out.
  def __object_methods__
    Object.__plain_object_methods__
  end

  def self.__plain_object_methods__
    @__plain_object_methods__ ||= Object.new.methods.uniq
  end

  def __custom_object_methods__
    common = __object_methods__
    class_methods = Object.methods
    methods.uniq.reject do |m|
      common.include?(m) || m.to_s.start_with?("__") || class_methods.include?(m)
    end.sort
  end

  def autocomplete_methods
    __custom_object_methods__
  end

  def __help_contract_implementation__(contract_methods)
    implemented = contract_methods.select { |m| respond_to?(m) }
    not_implemented = contract_methods.reject { |m| respond_to?(m) }
    {
      contract_methods: contract_methods,
      implemented_methods: implemented,
      not_implemented_methods: not_implemented,
      all_methods_implemented: not_implemented.empty?,
      exception: nil
    }
  rescue StandardError => e
    { exception: e }
  end

  def __help_contract_implementation(contract_methods)
    __zub_log_once__(:help_contract_implementation_deprecated,
                     "* WARNING: ~__help_contract_implementation~ is deprecated. Use ~__help_contract_implementation__~ instead.")
    __help_contract_implementation__(contract_methods)
  end

  unless $object_global_variables_method_defined
    alias_method :__original_global_variables__, :global_variables

    # Internal globals stay out of the list. Every object has this method, so
    # the filter must not need anything the object may lack (such as args).
    def global_variables
      hidden = [:$__g__, :$http_server_secret, :$object_global_variables_method_defined]
      __original_global_variables__.reject { |g| ZUB::Fn.eq_any?(g, *hidden) }
    end
    $object_global_variables_method_defined = true
  end

  # Missing methods --------------------------------------------------------

  def method_missing(name, *args, &block)
    raise_method_missing_better_error(name, *args, &block)
  end

  def raise_method_missing_better_error(name, *args, &block)
    text = name.to_s
    doc_name = if name == :doc
                 "docs"
               elsif name == :doc_search
                 "docs_search"
               else
                 text.gsub("doc_", "docs_")
               end
    if doc_name == "docs" || doc_name.include?("docs_")
      sym = doc_name.to_sym
      return send(sym, *args, &block) if sym != name && respond_to?(sym)
      return self.class.send(sym, *args, &block) if self.class.respond_to?(sym)
      raise NoMethodError.new("* ERROR:\nUnable to find documentation named #{doc_name} on either the instance #{self} or the class #{self.class.name}.\n\n", name)
    end

    if name == :* && args[0].is_a?(Enumerable)
      raise NoMethodError.new("* ERROR:\nYou attempted to do multiplication on #{self.class}. This construct\n" \
                              "doesn't support multiplication. What's interesting is the\n" \
                              "arguments sent is Enumerable... which implies that you probably\n" \
                              "ment to send \"spat args\", but are missing a comma. Look for a\n" \
                              "splat operator next to the following instance:\n#{better_instance_information}.\n\n", name)
    end

    if equal?(ZUB::TOP_LEVEL)
      console = $zub && $zub.respond_to?(:console) && $zub.console
      if console && console.respond_to?(:set_command)
        console.set_command("$zub.grep_source [\".#{name}\", '']")
      end
      if name == :args
        raise NoMethodError.new("* ERROR:\nUndefined method args for #{self}. Did you forget to pass in args as a parameter?\n\n", name)
      end
      raise NoMethodError.new("* ERROR:\nUndefined method #{name} for #{self}.\n\n", name)
    end

    message = begin
      __method_missing_message__(name, args)
    rescue StandardError => e
      raise_error_with_kind_of_okay_message(e, name, args)
    end
    raise NoMethodError.new(message, name)
  end

  def __method_missing_message__(name, args)
    suggestions = ""
    if $zub && $zub.respond_to?(:grep_did_you_mean)
      suggestions = $zub.grep_did_you_mean(self, name, "*** ").to_s
    end
    suggestions = "** Did you mean?\n#{suggestions}" unless suggestions.strip.empty?
    class_name = self.class.name
    message = if is_a?(ValueType)
                "* ERROR - :#{name} method missing on ~#{class_name}~.\n" \
                "The method\n  :#{name}\nwith args\n  #{args}\ndoesn't exist on #{inspect}.\n\n#{suggestions}\n"
              else
                "* ERROR - :#{name} method missing on ~#{class_name}~.\n" \
                "The method named\n  :#{name}\nwith args\n  #{args}\ndoesn't exist on\n  #{better_class_hierarchy_information}.\n" \
                "#+begin_src ~#{class_name}#inspect~\n#{inspect}\n#+end_src ~#{class_name}#inspect~ for :#{name} method missing on ~#{class_name}~\n\n" \
                "#{suggestions}\n"
              end
    message = message.sub("with args\n  []\n", "") if args.empty?
    message.strip
  end

  def raise_error_with_kind_of_okay_message(e, name, args)
    text = begin
      "* ERROR:\n** method_missing: #{name}\n** instance:       #{self}\n** on class:       #{self.class}\n" \
      "** with modules:   #{self.class.included_modules}\n** with values:    #{self}\n** given args:     #{args}\n" \
      "** exception:      #{e}\n** backtrace:\n#{(e.backtrace || []).join("\n")}\n"
    rescue StandardError
      "#{e}, #{name}, #{args}"
    end
    raise e.exception(text)
  end

  def better_class_hierarchy_information
    return [NilClass] if equal?(NIL)
    return [Kernel] if equal?(Kernel)
    chain = if is_a?(Module)
              ancestors
            else
              begin
                singleton_class.ancestors
              rescue StandardError
                self.class.ancestors
              end
            end
    noise = ["ZUB::", "Deprecated", "Kernel", "Object", "BasicObject"]
    named = chain.select do |k|
      n = k.name
      n && noise.none? { |word| n.include?(word) }
    end
    ([self.class] + named).uniq
  end

  def better_instance_information
    "#{self} #{self.class}"
  end

  # Exception text ------------------------------------------------------------

  def __pretty_print_exception__(e, inner_exception = nil)
    z = $zub
    class_info = (equal?(ZUB) || (z && equal?(z))) ? "" : "\n#{self.class}"
    inner_exception = "#{inner_exception}\n" if inner_exception
    pending = z && z.respond_to?(:reload_history_pending) ? z.reload_history_pending : nil
    reset_at = z && z.respond_to?(:last_reset_global_at) ? z.last_reset_global_at : -1
    failed_at = z && z.respond_to?(:last_tick_exception_global_at) ? z.last_tick_exception_global_at : -1
    reset_at = -1 if reset_at.nil?
    failed_at = -1 if failed_at.nil?

    text = if e.to_s.include?("uninitialized constant") && pending && !pending.empty?
             __reload_exception_help__(e)
           elsif inner_exception
             "* EXCEPTION:\n#{e}\n* INNER EXCEPTION: #{inner_exception}#{class_info}"
           elsif reset_at != -1 && (failed_at - reset_at).abs <= 2
             __reset_exception_help__(e)
           elsif $last_method_traced
             method_name = $last_method_traced.to_s.gsub("trace_original_", "").gsub("__", "")
             calls = ($trace_history || []).map { |entry| "*** #{__trace_entry_text__(entry)}" }.join("\n")
             "* ERROR:\n\n** Method: #{method_name}\n** Call Stack:\n#{calls}\n"
           elsif class_info.empty? && !e.to_s.strip.include?("\n")
             "* EXCEPTION: #{e}\n" + e.__backtrace_to_org__
           else
             "* EXCEPTION:\n#{e}#{class_info}\n" + e.__backtrace_to_org__
           end
    __zub_log__("#{text.rstrip} (#{Kernel.global_tick_count})", :error)
    __zub_log__("Trace data exported to logs/trace.txt.") if $last_method_traced
    text
  end

  def __trace_entry_text__(entry)
    if entry.is_a?(Hash)
      "#{entry[:method] || entry[:name]}(#{(entry[:args] || []).join(", ")})"
    elsif entry.is_a?(Array)
      "#{entry[0]}(#{(entry[1] || []).join(", ")})"
    else
      entry.to_s
    end
  end

  def __caller_to_org__(title, kaller)
    puts "KALLER: #{kaller} #{kaller.class}"
    lines = (kaller || []).map { |l| "*** #{l.to_s.strip}" }.join("\n")
    "** #{title}\n#{lines}"
  end

  def __reload_exception_help__(e)
    "* RELOAD EXCEPTION: ~require~ order might not be valid.\n" \
    "~require~ is asynchronous: a required file is loaded on the next tick, after the file that\n" \
    "required it has finished. A constant used at the top of one file may not exist yet\n" \
    "when the file is read. Keep ~app/main.rb~ down to requires and require the file that\n" \
    "holds ~tick~ last:\n\n" \
    "#+begin_src ruby\n  # app/main.rb\n  require 'app/player.rb'\n  require 'app/enemies.rb'\n  require 'app/tick.rb'\n#+end_src\n\n" \
    "#+begin_src ruby\n  # app/tick.rb\n  def tick args\n    # ...\n  end\n#+end_src\n\n" \
    "* EXCEPTION: #{e}\n" + e.__backtrace_to_org__
  end

  def __reset_exception_help__(e)
    kaller = $zub && $zub.respond_to?(:last_reset_caller) ? $zub.last_reset_caller : []
    "* EXCEPTION POSSIBLY CAUSED BY CALLING ~zub.reset~: maybe use ~$zub.reset_next_tick~ instead.\n" \
    "The game was reset inside its tick just before this exception. A reset clears ~args.state~\n" \
    "while the rest of the tick still runs. Any of these may help:\n" \
    "** Call ~$zub.reset_next_tick~ instead, so the reset happens before the next tick.\n" \
    "** Return from ~tick~ right after calling ~$zub.reset~.\n" \
    "** Give every property of ~args.state~ a default with ~||=~ so a cleared state is filled again.\n\n" \
    "* EXCEPTION: #{e}\n" + e.__backtrace_to_org__ + "\n" +
      __caller_to_org__("Backtrace ~$zub.reset~ last invocation:", kaller)
  end
end

class Exception
  def __backtrace_to_org__
    trace = backtrace
    return "" if trace.nil? || trace.empty?
    "** Backtrace:\n" + trace.map { |l| "*** #{l.to_s.strip}" }.join("\n")
  end
end
