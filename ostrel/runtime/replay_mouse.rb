module ZUB
  class Runtime
    # While a replay runs, the recorded mouse is drawn: a small square at the
    # pointer and, for a moment after each click, a growing square.
    REPLAY_CLICK_SECONDS = 0.2

    def render_replay_mouse
      return nil unless @recording && @recording.is_replaying?
      mouse = args.inputs.mouse
      borders = args.outputs.borders
      if mouse.click
        @replay_click_at = Kernel.tick_count
        @replay_click_x = mouse.click.x
        @replay_click_y = mouse.click.y
      end
      x = mouse.x
      y = mouse.y
      borders << [x - 5, y - 5, 10, 10]
      borders << [x - 6, y - 6, 12, 12, 255, 255, 255]
      return nil unless @replay_click_at
      duration = REPLAY_CLICK_SECONDS.seconds
      if Kernel.tick_count - @replay_click_at > duration
        @replay_click_at = nil
        return nil
      end
      e = @replay_click_at.ease(duration)
      cx = @replay_click_x
      cy = @replay_click_y
      borders << [cx - 20 * e, cy - 20 * e, 40 * e, 40 * e, 0, 0, 0, 255 * e]
      borders << [cx - 21 * e, cy - 21 * e, 42 * e, 42 * e, 255, 255, 255, 255 * e]
      nil
    end
  end
end
