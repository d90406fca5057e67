module Kernel
  # The game's tick number: -1 until the first game tick after loading or a
  # reset, then 0, 1, 2 ...
  def self.tick_count
    @tick_count ||= -1
  end

  def self.tick_count=(value)
    @tick_count = value
  end

  # Counts every step once loading is complete.
  def self.global_tick_count
    @global_tick_count ||= -1
  end

  def self.global_tick_count=(value)
    @global_tick_count = value
  end
end
