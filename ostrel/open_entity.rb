module ZUB
  # The open, hash-like entity behind args.state: any property can be read or
  # written; reading one that was never set answers nil.
  class OpenEntity
    def initialize
      @properties = {}
    end

    def [](key)
      @properties[key.to_sym]
    end

    def []=(key, value)
      @properties[key.to_sym] = value
    end

    def clear!
      @properties.clear
      self
    end

    def as_hash
      @properties.dup
    end

    def respond_to_missing?(_name, _include_private = false)
      true
    end

    def method_missing(name, *args, &block)
      text = name.to_s
      if text.end_with?("=") && args.length == 1
        @properties[text[0..-2].to_sym] = args[0]
      elsif args.empty? && !block
        @properties[name]
      else
        super
      end
    end

    def inspect
      @properties.inspect
    end

    def to_s
      inspect
    end
  end
end
