ZUB_VERSION = "0.1.0" unless Object.const_defined?(:ZUB_VERSION)

module ZUB
  # Services the runtime object offers games besides the tick: files,
  # directories, the window, sizes of text and sprites, platform questions,
  # the shell and a little reflection. Most are thin wrappers over the
  # engine's FFI objects.
  class Runtime
    PLATFORM_MAPPINGS = {
      "Mac OS X" => [:desktop, :macos, :osx, :mac, :macosx],
      "Windows" => [:desktop, :windows, :win],
      "Linux" => [:desktop, :linux, :nix],
      "Emscripten" => [:web, :wasm, :html, :emscripten],
      "iOS" => [:mobile, :ios],
      "Android" => [:mobile, :android]
    }.freeze

    # Files. Paths are relative to the game directory unless said otherwise.

    # The game folder is at the root of the search path whatever its place
    # on disk (beside the executable, elsewhere, given relative or
    # absolute), so a game path is listed, read and stat'ed as it is; files
    # are written and deleted below the game folder on the host.
    def list_files(dir)
      @ffi_file.list(dir.to_s)
    end

    def stat_file(path)
      @ffi_file.stat(path)
    end

    def delete_file(path)
      parts = path.to_s.split("/").reject { |part| part.empty? || part == "." }
      if path.nil? || parts.empty?
        raise ArgumentError, "~$zub.delete_file~ needs the path of a file below the game folder, not #{path.inspect} (that is the game folder itself)."
      end
      @ffi_file.game_delete(path.to_s)
    end

    # A file that is readable but not in the write folder (the executable's
    # own archive, the folder beside the executable) cannot be deleted; it
    # counts as absent rather than as a failure.
    def delete_file_if_exist(path)
      return nil unless stat_file(path)
      delete_file(path)
    rescue Exception => e
      raise e unless e.message.include?("PHYSFS_ERR_NOT_FOUND")
      nil
    end

    def delete_file_if_exist?(path)
      delete_file_if_exist(path)
      true
    end

    def load_image(file_name)
      @ffi_file.load_image(file_name)
    end

    def get_pixels(path)
      image = load_image(path)
      return nil unless image
      { pixels: image[0], w: image[1], h: image[2] }
    end

    def game_directory(file_name)
      dir = @production ? "" : (cli_arguments[:quovant] || "mygame")
      path = __join_path__(dir, file_name.to_s)
      path = path[1..-1] while path.start_with?("/")
      path
    end

    # Directories and identity.

    def get_base_dir
      @ffi_file.get_base_dir.to_s.strip
    end

    def get_game_dir
      @ffi_file.get_game_dir.to_s.strip.gsub("//", "/")
    end

    # The game folder as the file layer names it: "mygame" beside the
    # executable, "" when the game folder is the base folder (production).
    def get_relative_game_dir
      game = get_game_dir
      base = get_base_dir
      base = base[0..-2] while base.length > 1 && base.end_with?("/")
      if !base.empty? && game.start_with?(base) && (game.length == base.length || game[base.length] == "/")
        game = game[base.length..-1]
      end
      loop do
        if game.start_with?("./") || game.start_with?(".\\")
          game = game[2..-1]
        elsif game.start_with?("/")
          game = game[1..-1]
        else
          break
        end
      end
      game = game[0..-2] while game.end_with?("/")
      game
    end

    def get_game_dir_url(additional_directories = "")
      __file_url__(__join_path__(get_game_dir, additional_directories.to_s))
    end

    # Every byte a file URL cannot carry as is is percent-encoded, so a
    # folder with a blank, "#", "?" or non-ASCII letters still opens.
    def __file_url__(path)
      path = File.expand_path(path)
      encoded = ""
      path.each_byte do |b|
        if b == 32 || b == 35 || b == 37 || b == 63 || b > 127
          encoded << format("%%%02X", b)
        else
          encoded << b.chr
        end
      end
      "file://#{encoded}"
    end

    def open_game_dir(additional_directories = "")
      openurl(get_game_dir_url(additional_directories))
    end

    # The engine already parsed the metadata (blanks around "=" allowed);
    # its cvar is the one answer.
    def get_game_id
      id = @ffi_misc.cvar_get("game_metadata.gameid")
      id.nil? ? "hello-SDL" : id.to_s
    end

    def version
      ZUB_VERSION
    end

    def serialize
      { argv: @argv, platform: @platform, required_files: @required_files,
        reload_list_history: @reload_list_history }
    end

    def is_vr
      @vrmode.to_i > 0
    end

    def register_cvar(name, desc, type, deflt)
      @ffi_misc.cvar_register(name, desc, type.to_s, deflt.to_s)
    end

    # Window and screen.

    def set_window_title(newtitle)
      @ffi_misc.set_window_title(newtitle)
    end

    def audio
      args.audio
    end

    def calcspritebox(path)
      @ffi_misc.calcspritebox(path)
    end

    # Measured once at a large size and scaled, so every size enum shares
    # one measurement; each character adds a fifth of a pixel.
    def calcstringbox(str, size_enum = 0, font = "font.ttf")
      str = str.to_s
      box = @ffi_misc.calcstringbox(str, 40, (font || "font.ttf").to_s)
      target = 22 + (size_enum || 0) * 2
      [(box[0] * target / 102.0 + __character_count__(str) * 0.2).ceil, (box[1] * target / 102.0).ceil]
    end

    def toast(id, message)
      @console.toast(id, message)
    end

    def disable_console
      @console.disable
    end

    def enable_console
      @console.enable
    end

    def show_console(reason = nil)
      @console.show(reason)
    end

    # Platform, shell and reflection.

    def platform_mappings
      PLATFORM_MAPPINGS
    end

    def platform?(value)
      return value == @platform if PLATFORM_MAPPINGS.key?(value)
      tags = PLATFORM_MAPPINGS[@platform]
      tags ? tags.include?(value) : false
    end

    # The command runs under /bin/sh; its standard output is the answer,
    # also when it fails. A blank command starts nothing; a command that
    # cannot start answers "".
    def exec(cmd)
      return "" if cmd.nil? || cmd.to_s.strip.empty?
      output, status = Kernel.__shell_run__(cmd.to_s, false)
      log_error "* ERROR: ~$zub.exec~ could not start a process for the command." if status == -1
      output
    rescue Exception => e
      log_error "* ERROR: ~$zub.exec~ could not run the command.\n#{e}"
      ""
    end

    def system(cmd)
      puts exec(cmd)
    end

    def warn_array_primitives!
      $warn_array_primitives = true
    end

    def disable_nil_coersion!
      NilClassFalseClass.disable!
    end

    def autocomplete_methods
      own = public_methods - Object.instance_methods - ZUB::Runtime::Deprecated.instance_methods
      own.uniq.sort_by(&:to_s)
    end

    def text_font
      nil
    end

    # Only a plain name is read; anything else would be code to run.
    def __global_variable_get__(name)
      name = name.to_s
      name = name[1..-1] if name.start_with?("$")
      return "" unless __identifier__?(name)
      return "" unless global_variables.include?("$#{name}".to_sym)
      eval("$#{name}").to_s
    rescue Exception
      ""
    end

    public :reset_touch_count, :increase_touch_count

    # One switch of an argument text, with "-" in switch names read as "_".
    def self.parse_cli_argument(argv, name, default = nil)
      key = name.to_s.gsub("-", "_").to_sym
      value = ZUB::Runtime.__parse_cli_arguments__(argv.to_s, true)[key]
      value.nil? ? default : value
    end

    def self.parse_cli_argument_i(argv, name, default = 0)
      value = parse_cli_argument(argv, name)
      value.nil? ? default : value.to_i
    end

    def self.argv_window_scale(argv)
      parse_cli_argument(argv, :window_scale, "1.0").to_f
    end

    def self.argv_window_position_x(argv)
      parse_cli_argument(argv, :window_position_x, "-1").to_i
    end

    def self.argv_window_position_y(argv)
      parse_cli_argument(argv, :window_position_y, "-1").to_i
    end

    # Joins the non-empty parts with one "/": File.join("", "x") here gives
    # "/x", which the file layer refuses as absolute.
    def __join_path__(*parts)
      parts.reject { |part| part.nil? || part.empty? }.join("/")
    end

    # UTF-8 characters: every byte but continuation bytes starts one.
    def __character_count__(str)
      count = 0
      str.each_byte { |b| count += 1 if (b & 0xC0) != 0x80 }
      count
    end

    def __identifier__?(name)
      return false if name.empty?
      i = 0
      name.each_byte do |b|
        letter = (b >= 65 && b <= 90) || (b >= 97 && b <= 122) || b == 95
        digit = b >= 48 && b <= 57
        return false unless letter || (digit && i > 0)
        i += 1
      end
      true
    end
  end
end
