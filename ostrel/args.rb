module ZUB
  # What the game's tick receives.
  class Args
    attr_accessor :state, :temp_state, :runtime, :outputs, :inputs, :audio, :passes, :events, :cvars

    def initialize(runtime, recording = nil)
      @runtime = runtime
      @recording = recording
      @state = OpenEntity.new
      @temp_state = OpenEntity.new
      @audio = {}
      @passes = []
      @cvars = $cvars
    end

    def zub
      @runtime
    end

    def tick_count
      Kernel.tick_count
    end
  end
end
