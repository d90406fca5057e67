module ZUB
  # Fixed help texts that error messages quote.
  class Help
    def self.primitive_contract(primitive_name)
      case primitive_name
      when :label then label_contract
      when :solid, :border then solid_border_contract
      when :sprite then sprite_contract
      else
        "No contract found for primitive #{primitive_name}. The supported primitives are :label, :solid, :border, :sprite."
      end
    end

    def self.label_contract
      "* :label (if :primitive_marker returns :label)\n" \
      "** :x, :y, :text (required)\n" \
      "** :size_enum (0), :alignment_enum (0), :vertical_alignment_enum (2)\n" \
      "** :r, :g, :b (0), :a (255), :font (\"font.ttf\")\n" \
      "** :blendmode_enum (1), :anchor_x, :anchor_y (nil)\n"
    end

    # Lines have their own contract; it used to replace the label's.
    def self.line_contract
      "* :line (if :primitive_marker returns :line)\n** :x, :y, :x2, :y2, :r, :g, :b, :a\n"
    end

    def self.solid_border_contract
      "* :solid or :border (if :primitive_marker returns :solid or :border)\n" \
      "** :x, :y, :w, :h (required)\n" \
      "** :r, :g, :b (0), :a (255), :blendmode_enum (1)\n"
    end

    def self.sprite_contract
      "* :sprite (if :primitive_marker returns :sprite)\n" \
      "** :x, :y, :w, :h, :path (required)\n" \
      "** :angle (0), :a (255), :r, :g, :b (255), :blendmode_enum (1)\n" \
      "** :tile_x, :tile_y, :tile_w, :tile_h (-1: the whole image)\n" \
      "** :source_x, :source_y, :source_w, :source_h (-1: the whole image)\n" \
      "** :flip_horizontally, :flip_vertically (false)\n" \
      "** :angle_anchor_x, :angle_anchor_y (0.5)\n"
    end

    def self.code_for_class_attributes_as_hash(klass)
      names = klass.respond_to?(:attributes) ? (klass.attributes || []) : []
      text = "{ " + names.map { |a| "#{a}: #{a}" }.join(", ") + " }"
      text = text.gsub("  ", " ") while text.include?("  ")
      text
    end

    def self.serialization_implementation_help(klass)
      "* INFO: Please implement ~serialize~ for #{klass.name}.\n" \
      "Saving and inspecting the game state writes every object as text. Objects of\n" \
      "#{klass.name} have no ~serialize~ method, so only their class name can be written.\n" \
      "Give the class a ~serialize~ method that answers a Hash of its values:\n\n" \
      "#+begin_src\n" \
      "  class #{klass.name}\n" \
      "    def serialize\n" \
      "      #{code_for_class_attributes_as_hash(klass)}\n" \
      "    end\n\n" \
      "    def inspect\n      serialize.to_s\n    end\n\n" \
      "    def to_s\n      serialize.to_s\n    end\n" \
      "  end\n" \
      "#+end_src\n"
    end

    def self.serialization_too_large
      "* WARNING: The game state is very large.\n" \
      "Its text form is longer than 20,000 characters. Saving, loading and inspecting\n" \
      "it takes time in every tick that does so. Keep only the values the game needs in\n" \
      "~args.state~; keep large or derived data (level maps, caches) elsewhere, such\n" \
      "as in constants or files read with ~$zub.read_file~.\n"
    end
  end
end
