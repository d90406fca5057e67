module ZUB
  # args.audio as the engine asks for it, and the old sound calls
  # (queue_sound, queue_music, stop_music, outputs.sounds), which become
  # args.audio entries after each tick.
  class Runtime
    LEGACY_MUSIC_KEY = :ZUB_LEGACY_AUDIO_API_MUSIC

    unless method_defined?(:audio)
      def audio
        @args ? @args.audio : nil
      end
    end

    def queue_sound(path)
      (@sound_queue ||= []) << [path, 0, 0]
    end

    def queue_music(path, repeat)
      forget_finished_music
      return if path == @current_music
      (@sound_queue ||= []) << [path, 1, repeat ? 1 : 0]
      @current_music = path
      @current_music_queued = true
    end

    def stop_music
      (@sound_queue ||= []) << ["", 2, 0]
      @current_music = nil
      @current_music_entry = nil
      @current_music_queued = false
    end

    def dequeue_sounds(pass)
      return unless pass.respond_to?(:sounds)
      sounds = pass.sounds
      return unless sounds.is_a?(Array)
      sounds.each do |entry|
        sound = Sound.parse(entry)
        path = sound && sound.path
        next unless path.is_a?(String)
        if path.end_with?(".wav")
          queue_sound(path)
        elsif path.end_with?(".ogg") || path.end_with?(".mp3")
          queue_music(path, true)
        end
      end
      sounds.clear
    end

    def migrate_legacy_sounds
      passes = args.passes
      passes.each { |pass| dequeue_sounds(pass) } if passes.is_a?(Array)
      audio = args.audio
      # A frozen args.audio keeps the queue for a later tick.
      return unless audio.is_a?(Hash) && !audio.frozen?
      queue = @sound_queue || []
      @sound_queue = []
      queue.each do |path, type, repeat|
        case type
        when 0
          @legacy_sound_count = (@legacy_sound_count || 0) + 1
          audio["ZUB_LEGACY_AUDIO_API_SOUND_#{@legacy_sound_count}".to_sym] = { input: path }
        when 1
          @current_music_entry = { input: path, looping: repeat != 0 }
          @current_music_queued = false
          audio[LEGACY_MUSIC_KEY] = @current_music_entry
        when 2
          audio.delete(LEGACY_MUSIC_KEY)
        end
      end
    end

    # Music that played out (or that the game removed) has left args.audio:
    # the same path may then be queued again.
    def forget_finished_music
      return unless @current_music
      return if @current_music_queued
      audio = args.audio
      entry = audio.is_a?(Hash) ? audio[LEGACY_MUSIC_KEY] : nil
      return if entry && entry.equal?(@current_music_entry)
      @current_music = nil
      @current_music_entry = nil
    end
  end
end
