module ZUB
  # A record whose properties are fixed when its type is first made: each
  # type gets its own subclass with a reader and writer per property, and the
  # engine reads the properties straight from the instance variables.
  class StrictEntity
    include ZUB::Geometry

    attr_accessor :entity_id, :entity_name, :entity_strict, :created_at, :entity_type, :entity_keys_by_ref

    # Properties never get readers with these names: the entity would stop
    # working as an object.
    KEPT_METHODS = [:class, :send, :__send__, :public_send, :object_id, :__id__, :instance_variable_get,
                    :instance_variable_set, :instance_variable_defined?, :instance_variables, :respond_to?,
                    :is_a?, :kind_of?, :instance_of?, :nil?, :equal?, :eql?, :==, :!, :!=, :===, :dup, :clone,
                    :freeze, :frozen?, :method_missing, :methods, :singleton_class, :extend, :tap, :itself,
                    :define_singleton_method, :instance_eval, :instance_exec, :initialize, :initialize_copy].freeze

    def self.parse_serialization_data(value)
      Entity.parse_serialization_data(value)
    end

    def self.__add_property__(key)
      unless key.is_a?(Symbol) || key.is_a?(String)
        raise ArgumentError, "* ERROR:\nA strict entity's property names must be Symbols, not #{key.class} (#{key.inspect}).\n\n"
      end
      reader = key.to_sym
      writer = "#{key}=".to_sym
      own = StrictEntity.instance_methods(false)
      define_reader = !KEPT_METHODS.include?(reader) && !own.include?(reader)
      define_writer = !own.include?(writer)
      if define_reader && define_writer
        attr_accessor reader
      elsif define_reader
        attr_reader reader
      elsif define_writer
        attr_writer reader
      end
    end

    def initialize(name, init_hash = nil, block = nil)
      @entity_id = Entity.id!
      @entity_name = name
      @entity_type = name
      @created_at = Kernel.tick_count
      @global_created_at_elapsed = Kernel.global_tick_count
      @entity_strict = true
      @entity_keys_by_ref = {}
      Entity.__init_pairs__(init_hash).each { |key, value| instance_variable_set("@#{key}", value) }
      block.call(self) if block
    end

    def [](key)
      __send__(key)
    end

    def []=(key, value)
      __send__("#{key}=", value)
    end

    def set!(key, value)
      __send__("#{key}=", value)
    end

    def as_hash
      self
    end

    def to_hash
      update_entity_keys_by_ref
      __ivar_hash__
    end

    def __ivar_hash__
      result = {}
      instance_variables.each do |ivar|
        name = ivar.to_s
        result[name[1, name.length - 1].to_sym] = instance_variable_get(ivar)
      end
      result
    end

    def inspect
      StateLiteral.write(self, :to_s)
    end

    def to_s
      StateLiteral.write(self, :to_s)
    end

    # e.is_a?(:enemy) asks about the type's generated class.
    def is_a?(klass)
      return super if klass.is_a?(Module)
      generated = Entity.strict_entities[klass]
      generated ? super(generated) : false
    end

    def created_at_elapsed
      return nil unless @created_at.is_a?(Numeric)
      Kernel.tick_count - @created_at
    end

    def global_created_at_elapsed
      return nil unless @global_created_at_elapsed.is_a?(Numeric)
      Kernel.global_tick_count - @global_created_at_elapsed
    end

    def hash
      Entity.__log_once__(:hash_renamed_to_as_hash, Entity::HASH_RENAMED_WARNING)
      super
    end

    def clear!
      instance_variables.each { |ivar| instance_variable_set(ivar, nil) }
      self
    end

    def load_entity_data!(data)
      raise ArgumentError, "entity data must be a Hash, not #{data.class}" unless data.is_a?(Hash)
      @entity_id = Entity.id!
      data.each do |key, value|
        self.class.__add_property__(key) unless respond_to?(key)
        instance_variable_set("@#{key}", Entity.parse_serialization_data(value))
      end
      refs = data[:entity_keys_by_ref]
      unless refs.nil?
        raise ArgumentError, "entity_keys_by_ref must be a Hash, not #{refs.class}" unless refs.is_a?(Hash)
        refs.each { |other, main| instance_variable_set("@#{other}", instance_variable_get("@#{main}")) }
      end
      Entity.__id_seen__(@entity_id)
      self
    rescue StandardError => e
      raise Entity.__load_failure__(data, e)
    end

    def update_entity_keys_by_ref
      refs = {}
      Entity.__shared_value_groups__(__ivar_hash__).each do |keys|
        keys.each { |key| refs[key] = keys[0] unless key.equal?(keys[0]) }
      end
      @entity_keys_by_ref = refs
      self
    end

    def __delete_thrash_count__!
      self
    end

    def method_missing(m, *args, &block)
      raise Entity::ATTRIBUTES_ERROR if m == :attributes=
      raise "* ERROR:\nThe *strict* entity with name :#{@entity_name} doesn't have the property #{m}. When converting\n" \
            "an entity to a strict entity (going from \"args.state.new_entity\" to \"args.state.new_entity_strict\"),\n" \
            "all possible properties must be defined when the entity was originially created. Make sure\n" \
            "#{m} is defined within args.state.new_entity_strict(:#{@entity_name}) do ... end.\n\n"
    end
  end
end
