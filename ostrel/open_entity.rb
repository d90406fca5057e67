module ZUB
  # The open record behind args.state and args.temp_state: one Hash holds the
  # properties (the engine reads it directly as @hash), and a reader or
  # writer is made for a property the first time any entity uses it.
  class OpenEntity
    include ZUB::Geometry

    RESERVED_KEYS = [:entity_id, :entity_type, :__thrash_count__, :entity_name, :created_at,
                     :global_created_at, :entity_keys_by_ref].freeze

    ARRAY_INDEXERS_NOTICE = "* IMPORTANT:\nThis dynamic entity contains array indexers. You may want to use attributes instead of the hash function to exclude reserved keys which are not numeric.\n\n".freeze

    attr_accessor :__touched__, :__contains_array_indexers__

    def self.parse_serialization_data(value)
      Entity.parse_serialization_data(value)
    end

    def self.__define_reader__(name)
      define_method(name) do
        @__touched__ = true
        value = @hash[name]
        __arm_nil_coercion__(value, name) unless value
        value
      end
    end

    def self.__define_writer__(name, key)
      define_method(name) do |value|
        @__touched__ = true
        value.unassign_method_missing if value.nil? && value.respond_to?(:unassign_method_missing)
        @hash[key] = value
      end
    end

    def initialize(name = nil)
      @hash = { entity_id: Entity.id! }
      @hash[:entity_name] = name if name
      @hash[:entity_keys_by_ref] = {}
      # new? and the ages fall back on these when the Hash has no times.
      @__created_at__ = Kernel.tick_count
      @__global_created_at__ = Kernel.global_tick_count
      @__touched__ = false
      @__contains_array_indexers__ = false
    end

    # A copy gets its own Hash; sharing one would make every change to the
    # copy a change to the original.
    def initialize_copy(other)
      super
      @hash = @hash.dup
    end

    def __entity_hash__
      @hash
    end

    def __entity_key__?(key)
      @hash.key?(key)
    end

    def new_entity(type, init_hash = nil, &block)
      Entity.new_entity(type, init_hash, block)
    end

    def new_entity_strict(type, init_hash = nil, &block)
      Entity.new_entity_strict(type, init_hash, block)
    end

    def [](key)
      value = @hash[key]
      __arm_nil_coercion__(value, key) unless value
      value
    end

    def []=(key, value)
      @__contains_array_indexers__ = true if key.is_a?(Integer) && @hash[key].nil?
      @hash[key] = value
    end

    def as_hash
      if @__contains_array_indexers__ && !@__array_indexers_noted__
        @__array_indexers_noted__ = true
        Entity.__log_important__(ARRAY_INDEXERS_NOTICE)
      end
      @hash
    end

    def attributes
      result = {}
      @hash.each { |key, value| result[key] = value unless RESERVED_KEYS.include?(key) }
      result
    end

    def entity_id
      @hash[:entity_id]
    end

    # Object#id answers nil for everything; an entity's id is its property.
    def id
      @hash[:id]
    end

    def merge(*others)
      result = @hash.dup
      others.each { |other| result.merge!(other.is_a?(OpenEntity) ? other.__entity_hash__ : other) }
      result
    end

    def ==(other)
      return true if equal?(other)
      return entity_id == other if other.is_a?(Numeric)
      nil
    end

    def old?
      lifetime = @hash[:lifetime]
      return false unless lifetime.is_a?(Numeric)
      created_at_elapsed > lifetime
    end

    # True in the tick the entity was made in.
    def new?(tick_count_override = nil)
      (tick_count_override || Kernel.tick_count) == __created_at__
    end

    def created_at_elapsed
      Kernel.tick_count - __created_at__
    end

    def global_created_at_elapsed
      at = @hash[:global_created_at]
      at = @__global_created_at__ || 0 unless at.is_a?(Numeric)
      Kernel.global_tick_count - at
    end

    def __created_at__
      at = @hash[:created_at]
      at.is_a?(Numeric) ? at : (@__created_at__ || 0)
    end

    def set!(key, value)
      if key.is_a?(Array)
        key.each { |k| @hash[k.to_sym] = value }
      else
        @hash[key.to_sym] = value
      end
      value
    end

    def clear!
      @hash.clear
      self
    end

    def inspect
      StateLiteral.write(self, :inspect)
    end

    def to_s
      StateLiteral.write(self, :to_s)
    end

    def hash
      Entity.__log_once__(:hash_renamed_to_as_hash, Entity::HASH_RENAMED_WARNING)
      super
    end

    def with_meta(o, meta)
      ObjectMetadata.with_meta(o, meta)
    end

    def meta(o)
      ObjectMetadata.meta(o)
    end

    def meta!(o)
      ObjectMetadata.meta!(o)
    end

    def __meta__
      ObjectMetadata.__meta__
    end

    AUTOCOMPLETE_RESERVED = [:entity_id, :entity_name, :entity_keys_by_ref, :entity_type, :created_at,
                             :global_created_at, :__thrash_count__].freeze

    # Dotted paths of every property, nearest first.
    def autocomplete_methods
      result = []
      seen = { object_id => true }
      queue = []
      @hash.each_key do |key|
        next if AUTOCOMPLETE_RESERVED.include?(key) || !key.is_a?(Symbol)
        result << key
        queue << [key.to_s, @hash[key]]
      end
      until queue.empty?
        path, value = queue.shift
        next unless value.respond_to?(:as_hash)
        next if seen[value.object_id]
        seen[value.object_id] = true
        hash = value.is_a?(OpenEntity) ? value.__entity_hash__ : value.as_hash
        hash = hash.__ivar_hash__ if hash.is_a?(StrictEntity)
        next unless hash.is_a?(Hash)
        hash.each_key do |key|
          next if AUTOCOMPLETE_RESERVED.include?(key) || !key.is_a?(Symbol)
          child = "#{path}.#{key}"
          result << child.to_sym
          queue << [child, hash[key]]
        end
      end
      result
    end

    def load_entity_data!(data)
      raise ArgumentError, "entity data must be a Hash, not #{data.class}" unless data.is_a?(Hash)
      @hash[:entity_id] = Entity.id!
      data.each do |key, value|
        @hash[key] = value.is_a?(Hash) || value.is_a?(Array) ? Entity.parse_serialization_data(value) : value
      end
      refs = data[:entity_keys_by_ref]
      unless refs.nil?
        raise ArgumentError, "entity_keys_by_ref must be a Hash, not #{refs.class}" unless refs.is_a?(Hash)
        refs.each { |other, main| @hash[other] = @hash[main] }
      end
      Entity.__id_seen__(@hash[:entity_id])
      self
    rescue StandardError => e
      raise Entity.__load_failure__(data, e)
    end

    def update_entity_keys_by_ref
      refs = {}
      Entity.__shared_value_groups__(@hash).each do |keys|
        root = keys[0]
        next unless @hash[root]
        keys.each { |key| refs[key] = root unless key.equal?(root) }
      end
      @hash[:entity_keys_by_ref] = refs
      self
    end

    def __delete_thrash_count__!
      Entity.__delete_thrash_counts__(self)
      self
    end

    def method_missing(name, *args, &block)
      text = name.to_s
      return super if block || name == :zmod? || text.end_with?("!")
      if args.empty?
        OpenEntity.__define_reader__(name)
        return __send__(name)
      end
      if args.length == 1 && text.length > 1 && text.end_with?("=")
        key = text[0, text.length - 1]
        if StateLiteral.plain_identifier?(key) && !key.end_with?("?") && !key.end_with?("!")
          raise Entity::ATTRIBUTES_ERROR if key == "attributes"
          OpenEntity.__define_writer__(name, key.to_sym)
          return __send__(name, args[0])
        end
      end
      nil
    end

    private

    # Reading an unset property lets the next message to nil (or false)
    # build the nested entity, which is how args.state.a.b = 1 works.
    def __arm_nil_coercion__(value, name)
      return if $disable_nil_coersion
      return unless value.respond_to?(:assign_method_missing)
      value.unassign_method_missing if value.respond_to?(:unassign_method_missing)
      counter = @hash[:__thrash_count__]
      counter = @hash[:__thrash_count__] = {} unless counter.is_a?(Hash)
      value.assign_method_missing(@hash, name, counter)
    end
  end
end
