module ZUB
  # The Ruby view of one engine cvar; the value is read through the engine
  # each time, so it is never stale.
  class Cvar
    attr_reader :name, :description, :type

    def initialize(name, desc, type)
      @name = name
      @description = desc
      @type = type
    end

    def value
      $zub.ffi_misc.cvar_get(@name)
    end

    def value=(val)
      $zub.ffi_misc.cvar_set(@name, val.to_s)
    end

    def locked
      $zub.ffi_misc.cvar_islocked(@name)
    end
  end
end

ZUBCvar = ZUB::Cvar
