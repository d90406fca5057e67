module ZUB
  # XML and JSON to plain Ruby values, and the game's native extensions.
  # Bad text, a missing file or a library that does not load give nil.
  class Runtime
    def parse_xml(xmlstr, stripcontent = true)
      @ffi_misc.parse_xml(xmlstr, stripcontent)
    end

    def parse_xml_file(fname, stripcontent = true)
      @ffi_misc.parse_xml_file(fname, stripcontent)
    end

    def parse_json(jsonstr)
      @ffi_misc.parse_json(jsonstr)
    end

    def parse_json_file(fname)
      @ffi_misc.parse_json_file(fname)
    end

    def dlopen(name)
      @ffi_misc.zub_dlopen(name)
    end
  end
end
