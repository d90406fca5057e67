module ZUB
  class Runtime
    # Resolution variants of sprites: beside sprites/hero.png, files such as
    # sprites/hero@200.png hold the image for a display at that scale
    # percent. The engine asks for the whole table once at start-up (only
    # for games with hd set) and picks a file per sprite and display scale.
    module TextureAtlas
      TEXTURE_ATLAS_SCALES = [100, 125, 150, 200, 250, 300, 400]

      def get_texture_atlas(sprites_directory)
        sprites_directory = __texture_atlas_directory__(sprites_directory)
        debug = cli_arguments.key?(:debug_texture_atlases)
        if debug
          puts "* DETERMINING TEXTURE ATLASES - Begin: #{Time.now}"
          puts "* DETERMINING TEXTURE ATLASES - Search Directory: #{sprites_directory}"
        end
        all_files = []
        __get_texture_atlas_recur__(sprites_directory, all_files)
        entries = all_files.map { |f| __get_texture_atlas_entry__(sprites_directory, f) }
        result = __texture_atlas_from_entries__(sprites_directory, entries)
        puts "* DETERMINING TEXTURE ATLASES - End: #{Time.now}" if debug
        result
      end

      def __texture_atlas_directory__(directory)
        directory = directory.nil? ? "" : directory.to_s.strip
        directory = "sprites" if directory == "" || directory == "." || directory == "./" || directory.include?("..")
        directory = directory[1..-1] if directory.start_with?("/")
        directory = directory[0..-2] if directory.end_with?("/")
        # "/" and "//" would otherwise search the whole file system root.
        directory = "sprites" if directory.empty? || directory == "/"
        directory
      end

      def __get_texture_atlas_recur__(directory, all_files)
        (@ffi_file.list(directory) || []).each do |name|
          stat = @ffi_file.stat(File.join(directory, name))
          next unless stat
          if stat[:file_type] == :directory
            # Hidden folders are told by their own name: the stat path
            # starts with the sprites directory.
            __get_texture_atlas_recur__(stat[:path], all_files) unless name.start_with?(".")
          else
            all_files << stat
          end
        end
        all_files
      end

      def __get_texture_atlas_entry__(sprites_directory, f)
        full_path = f[:path]
        parts = File.basename(full_path).split(".")
        if parts.length == 1
          name = parts[0]
          extension = ""
        elsif parts.length == 2
          if parts[0].empty?
            name = ".#{parts[1]}"
            extension = ""
          else
            name = parts[0]
            extension = parts[1]
          end
        else
          name = parts[0..-2].join(".")
          extension = parts[-1]
        end

        atlas_basename = nil
        atlas_scale_enum = nil
        pieces = name.split("@")
        if pieces.length == 1
          atlas_basename = name
          atlas_scale_enum = 100
        elsif pieces.length == 2
          atlas_basename = pieces[0]
          atlas_scale_enum = __texture_atlas_scale__(pieces[1])
        end

        # Only the leading directory goes: "sprites/mysprites/x.png" keeps
        # its "mysprites".
        prefix = "#{sprites_directory}/"
        path = full_path.start_with?(prefix) ? full_path[prefix.length..-1] : full_path
        path = path[1..-1] if path.start_with?("/")

        { path: path, dirname: File.dirname(full_path), basename: name,
          atlas_basename: atlas_basename, atlas_scale_enum: atlas_scale_enum, extension: extension }
      end

      # A plain decimal suffix is a scale; anything else, a number too big
      # for an Integer among them, makes the file a plain one.
      def __texture_atlas_scale__(suffix)
        value = begin
          suffix.to_i
        rescue StandardError
          nil
        end
        value && value.to_s == suffix ? value : 100
      end

      # Files are grouped by folder and base name in one pass; every plain
      # file of a group of two or more gets a key.
      def __texture_atlas_from_entries__(sprites_directory, entries)
        groups = {}
        entries.each do |e|
          next if e[:atlas_basename].nil?
          group_key = "#{e[:dirname]}\0#{e[:atlas_basename]}"
          (groups[group_key] ||= []) << e
        end
        result = {}
        entries.each do |f|
          next unless f[:atlas_scale_enum] == 100
          related = groups["#{f[:dirname]}\0#{f[:atlas_basename]}"]
          next unless related.length > 1
          by_scale = {}
          related.each { |e| by_scale[e[:atlas_scale_enum]] ||= e }
          # The key's own file, not the first plain file of its group.
          c100 = f
          c125 = by_scale[125] || c100
          c150 = by_scale[150] || c100
          c200 = by_scale[200] || c100
          c250 = by_scale[250] || c125
          c300 = by_scale[300] || c150
          c400 = by_scale[400] || c200
          chosen = [c100, c125, c150, c200, c250, c300, c400]
          info = {}
          TEXTURE_ATLAS_SCALES.each_with_index do |scale, i|
            info[:"texture_#{scale}"] = File.join(sprites_directory, chosen[i][:path])
          end
          TEXTURE_ATLAS_SCALES.each_with_index do |scale, i|
            info[:"texture_#{scale}_scale_enum"] = chosen[i][:atlas_scale_enum]
          end
          result[File.join(sprites_directory, f[:path])] = info
        end
        result
      end
    end
  end
end
