# Usages of args.outputs that no longer work: each puts a search for the
# offending code into the console's input line and explains the new way.

module ZUB
  module OutputsSourceSearch
    # pairs: [search text, hint] each; the command is kept on one line with
    # single blanks.
    def __outputs_source_search__(*pairs)
      console = $zub && $zub.respond_to?(:console) ? $zub.console : nil
      return nil unless console && console.respond_to?(:set_command)
      args = pairs.map { |text, hint| "[#{text.inspect}, #{hint.inspect}]" }.join(", ")
      console.set_command("$zub.grep_source #{args}".split(" ").join(" "))
      nil
    rescue Exception
      nil
    end
  end

  module FlatArrayDeprecated
    include OutputsSourceSearch

    def +(_other)
      name = reference_name
      __outputs_source_search__([".#{name} +=", "change the += operator to <<."],
                                [".#{name} =", "remove assignment and use <<."],
                                [".#{name} +", "change + operator to <<."])
      raise "* ERROR:\nThe + has been deprecated on the output collection\nnamed args.outputs.#{name}.\n\n"
    end
  end

  module OutputsDeprecated
    include OutputsSourceSearch

    [:solids, :sprites, :lines, :labels, :borders, :primitives, :reserved, :static_triangles, :static_solids,
     :static_sprites, :static_lines, :static_labels, :static_borders, :static_primitives,
     :static_reserved].each do |prop|
      define_method("#{prop}=") do |_value|
        __outputs_source_search__([".#{prop} =", "remove assignment and use << or .clear instead."])
        raise "* ERROR:\nThe #{prop} property on outputs no longer supports\nreassignment. Please use the << operator instead. Or if you need to\nclear it use the .clear method instead.\n\n"
      end
    end

    def static_background_color
      __outputs_renamed__(:static_background_color, :background_color)
    end

    def static_background_color=(_value)
      __outputs_renamed__(:static_background_color=, :background_color=)
    end

    def __outputs_renamed__(old_name, new_name)
      __outputs_source_search__([".#{old_name}", "property name changed to #{new_name}."])
      raise "* ERROR:\nThe property outputs.#{old_name} has been renamed.\nUse outputs.#{new_name} instead.\n\n"
    end
  end
end
