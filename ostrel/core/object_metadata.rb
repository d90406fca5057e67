# Metadata attached to objects from outside. Entries are keyed by the object
# itself: an object_id alone is reused once the per-tick collection frees its
# object, and a new object would then inherit stale metadata.
class ObjectMetadata
  class << self
    def __entries__
      @entries ||= {}
    end

    # Every object_id with its metadata.
    def __meta__
      table = {}
      __entries__.each { |id, entry| table[id] = entry[1] }
      table
    end

    def with_meta(o, meta)
      entry = __entry__(o)
      if entry && entry[1] != meta
        __zub_log__("WARNING:\nObject:\n#{o}\n\nCurrent Metadata:\n#{entry[1]}\n\nNew Metadata:\n#{meta}\n\n" \
                    "The object (details above) already has metadata associated with it and will be over written.\n\n",
                    :important)
      end
      __entries__[o.object_id] = [o, meta]
      o
    end

    def meta(o)
      entry = __entry__(o)
      entry ? entry[1] : nil
    end

    def meta!(o)
      entry = __entry__(o)
      return entry[1] if entry
      raise "* ERROR:\nNo metadata found for #{o} of type #{o.class}. Did the reference change?\n" \
            "** BACKTRACE:\n" + caller.map { |l| "*** #{l}" }.join("\n")
    end

    def __entry__(o)
      entry = __entries__[o.object_id]
      entry && entry[0].equal?(o) ? entry : nil
    end
  end
end
