# The Numeric chapter of the manual: numbers as tick counts.
module NumericDocs
  def docs_method_sort_order
    [:docs_frame_index, :docs_elapsed_time, :docs_elapsed?, :docs_new?]
  end

  def docs_frame_index
    <<~'S'
      * DOCS: ~Numeric#frame_index~
      Called on the tick an animation started: the frame to show now for ~count~ frames each held ~hold_for~ ticks; nil when a non-repeating animation is over.
      #+begin_src
        i = 0.frame_index(count: 6, hold_for: 4, repeat: true)
        args.outputs.sprites << { x: 0, y: 0, w: 32, h: 32, path: "sprites/run_#{i}.png" }
      #+end_src
    S
  end

  def docs_elapsed_time
    <<~'S'
      * DOCS: ~Numeric#elapsed_time~
      The ticks since this tick count.
      #+begin_src
        args.state.started_at ||= Kernel.tick_count
        seconds = args.state.started_at.elapsed_time.idiv(60)
      #+end_src
    S
  end

  def docs_elapsed?
    <<~'S'
      * DOCS: ~Numeric#elapsed?~
      True once more than the given ticks have passed since this tick count.
      #+begin_src
        args.state.bullet = nil if args.state.fired_at.elapsed?(120)
      #+end_src
    S
  end

  def docs_new?
    <<~'S'
      * DOCS: ~Numeric#new?~
      True in the tick of this tick count itself.
      #+begin_src
        puts "just spawned" if args.state.spawned_at.new?
      #+end_src
    S
  end
end

class Numeric
  extend Docs
  extend NumericDocs
end
