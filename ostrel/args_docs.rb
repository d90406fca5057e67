# The args chapter of the manual.
module ArgsDocs
  def docs_method_sort_order
    [:docs_audio, :docs_easing]
  end

  def docs_audio
    <<~'S'
      * DOCS: ~args.audio~
      A Hash of the sounds that play. Each entry has an ~input~ file and may set ~gain~, ~pitch~, ~looping~ and ~paused~; deleting the entry stops the sound.
      #+begin_src
        args.audio[:jump] ||= { input: "sounds/jump.wav", gain: 0.8 }
      #+end_src
    S
  end

  def docs_easing
    <<~'S'
      * DOCS: ~args.easing.ease~
      ~ease(start_tick, current_tick, duration, *curves)~ answers the progress from 0 to 1 through the curves, such as ~:identity~, ~:quad~, ~:cube~ or ~:flip~.
      #+begin_src
        args.state.started_at ||= Kernel.tick_count
        p = args.easing.ease(args.state.started_at, Kernel.tick_count, 30, :quad)
        args.outputs.solids << { x: 1180 * p, y: 300, w: 100, h: 100 }
      #+end_src
    S
  end
end

module ZUB
  class Args
    extend Docs
    extend ArgsDocs
  end
end
