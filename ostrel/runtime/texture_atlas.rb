module ZUB
  class Runtime
    # The scan for resolution variants of sprites. Not active yet: every
    # sprite is drawn as written.
    module TextureAtlas
      def get_texture_atlas(_sprites_directory)
        {}
      end
    end
  end
end
