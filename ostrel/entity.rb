module ZUB
  # The framework's geometry functions are mixed into entities; the module is
  # filled in by the geometry code.
  module Geometry
  end

  # Numbers entities, makes them, and keeps the class generated for every
  # strict entity type.
  class Entity
    # Saved ids beyond this are kept but not followed by the counter, which
    # would otherwise run into the Integer limit.
    ID_CEILING = 4_000_000_000_000_000_000

    def self.id!
      @id = (@id || 0) + 1
    end

    def self.__reset_id__!
      @id = 0
    end

    # Loaded entities keep their saved ids; new ones must never reuse them.
    def self.__id_seen__(id)
      @id ||= 0
      @id = id if id.is_a?(Integer) && id > @id && id < ID_CEILING
      nil
    end

    def self.strict_entities
      @strict_entities ||= {}
    end

    def self.new_entity(entity_type, init_hash = nil, block = nil)
      entity = OpenEntity.new(entity_type)
      hash = entity.__entity_hash__
      hash[:entity_type] = entity_type
      hash[:created_at] = Kernel.tick_count
      hash[:global_created_at] = Kernel.global_tick_count
      __init_pairs__(init_hash).each { |key, value| hash[key] = value }
      block.call(entity) if block
      entity
    end

    def self.new_entity_strict(entity_type, init_hash = nil, block = nil)
      klass = strict_entities[entity_type]
      unless klass
        init_hash ||= {}
        template = new_entity(entity_type, init_hash, block)
        keys = __init_pairs__(init_hash).keys
        template.__entity_hash__.each_key { |key| keys << key unless keys.include?(key) }
        klass = Class.new(StrictEntity)
        keys.each { |key| klass.__add_property__(key) }
        strict_entities[entity_type] = klass
      end
      klass.new(entity_type, init_hash, block)
    end

    def self.parse_serialization_data(value)
      if value.is_a?(Hash)
        if value.key?(:entity_id) && value[:entity_strict]
          new_entity_strict(value[:entity_name], value).load_entity_data!(value)
        elsif value.key?(:entity_id)
          OpenEntity.new.load_entity_data!(value)
        else
          # Entities kept inside plain Hashes come back as entities too.
          result = {}
          value.each { |key, item| result[key] = parse_serialization_data(item) }
          result
        end
      elsif value.is_a?(Array)
        # Most saved Arrays hold only plain values: those are kept as read.
        i = 0
        n = value.length
        i += 1 while i < n && !value[i].is_a?(Hash) && !value[i].is_a?(Array)
        i == n ? value : value.map { |item| parse_serialization_data(item) }
      else
        value
      end
    end

    def self.__init_pairs__(init_hash)
      return {} if init_hash.nil?
      return init_hash if init_hash.is_a?(Hash)
      return init_hash.__entity_hash__ if init_hash.is_a?(OpenEntity)
      return init_hash.__ivar_hash__ if init_hash.is_a?(StrictEntity)
      raise ArgumentError, "* ERROR:\nAn entity's initial values must be a Hash, not #{init_hash.class}.\n\n"
    end

    # Removes the nil-coercion counters from an entity and everything inside
    # it; a work list rather than recursion, so depth does not matter.
    def self.__delete_thrash_counts__(root)
      seen = {}
      work = [root]
      until work.empty?
        value = work.pop
        next if seen[value.object_id]
        if value.is_a?(OpenEntity)
          seen[value.object_id] = true
          hash = value.__entity_hash__
          hash.delete(:__thrash_count__)
          work.concat(hash.values)
        elsif value.is_a?(Array)
          seen[value.object_id] = true
          work.concat(value)
        elsif value.is_a?(Hash)
          seen[value.object_id] = true
          work.concat(value.values)
        elsif !value.is_a?(StrictEntity) && value.respond_to?(:__delete_thrash_count__!)
          seen[value.object_id] = true
          value.__delete_thrash_count__!
        end
      end
      nil
    end

    def self.__log_info__(text)
      if $zub && $zub.respond_to?(:log_info)
        $zub.log_info(text)
      else
        puts text
      end
      nil
    end

    def self.__log_important__(text)
      if ZUB.const_defined?(:Log) && ZUB::Log.respond_to?(:puts_important)
        ZUB::Log.puts_important(text)
      else
        __log_info__(text)
      end
      nil
    end

    def self.__log_error__(text)
      if $zub && $zub.respond_to?(:log_error)
        $zub.log_error(text)
      else
        puts text
      end
      nil
    end

    def self.__log_once__(key, text)
      @logged_once ||= {}
      return nil if @logged_once[key]
      @logged_once[key] = true
      if $zub && $zub.respond_to?(:log_warn)
        $zub.log_warn(text)
      else
        __log_info__(text)
      end
      nil
    end

    ATTRIBUTES_ERROR = "* ERROR: You cannot use the property ~attributes~ for an object under ~args.state~ because it would overwrite ~Object::attributes~. Please pick a different property name.".freeze

    HASH_RENAMED_WARNING = "* WARNING:\nEntity#hash has been renamed to Entity#as_hash so as not to clober Object#hash. If you get a weird exception later on, this may end up being why (since now this function returns a fixnum and not a dictionary).\n".freeze

    def self.__load_failure__(data, error)
      "* ERROR:\nFailed to load entity data from:\n\n#+begin_src\n#{ZUB::StateLiteral.excerpt(data)}\n#+end_src\n\nThe save data looks to be corrupt.\n\n** INNER EXCEPTION:\n#{error}\n"
    end

    # The properties that hold one and the same object, for
    # entity_keys_by_ref: groups of two or more names, each group and the
    # names in it in the order first met. Symbols, numbers and Strings are
    # never counted as shared, nor is entity_keys_by_ref itself.
    def self.__shared_value_groups__(properties)
      groups = {}
      order = []
      properties.each do |key, value|
        next if key == :entity_keys_by_ref
        next if value.is_a?(Symbol) || value.is_a?(Integer) || value.is_a?(Float) || value.is_a?(String)
        id = value.object_id
        unless groups[id]
          groups[id] = []
          order << id
        end
        groups[id] << key
      end
      order.map { |id| groups[id] }.select { |keys| keys.length >= 2 }
    end
  end
end
