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

module Kernel
  # `command`: the command runs under /bin/sh, started by the engine so that
  # no copy of the running game is ever made; $? holds its exit status (127
  # when the shell could not run it, -1 when nothing could be started).
  def `(cmd)
    result = Kernel.__shell_run__(cmd.to_s, false)
    $? = result[1]
    result[0]
  end

  # [output, exit status] of a command line; [output, -1] when no process
  # could be started.
  def self.__shell_run__(line, join_stderr)
    @__shell__ ||= FFI::Misc.new
    @__shell__.shell_run(line, join_stderr) || ["", -1]
  end
end
