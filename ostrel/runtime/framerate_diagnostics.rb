module ZUB
  class Runtime
    # What the tick-rate check tells a game that runs slow: the warning, the
    # outline text of the diagnostics and a small panel a game can draw.
    module FramerateDiagnostics
      OUTPUT_COLLECTIONS = [:solids, :sprites, :primitives, :labels, :lines, :borders, :debug, :reserved].freeze

      # The diagnostics are logged after the current step.
      def framerate_diagnostics
        @framerate_diagnostics_requested = true
        nil
      end

      def framerate_warning_message
        "* WARNING:\nYour average framerate dropped below 60 fps for two seconds.\n\nThe average FPS was #{current_framerate}.\n\n** How To Disable Warning\nIf this warning is getting annoying put the following in your tick method:\n\n#+begin_src\n  args.zub.log_level = :off\n#+end_src\n\n" +
          framerate_get_diagnostics
      end

      def framerate_get_diagnostics
        <<~TEXT
          * INFO: Framerate Diagnostics
          You can display these diagnostics in your game by adding the following to the end of your tick method:

          #+begin_src
            args.outputs.debug << args.zub.framerate_diagnostics_primitives
          #+end_src

          ** Draw Calls: ~<<~ Invocation Perf Counter
          Here is how many times ~args.outputs.PRIMITIVE_ARRAY <<~ was called:

            #{$perf_counter_outputs_push_count} times invoked.

          If the number above is high, consider batching primitives so you can lower the invocation of ~<<~. For example:

          Instead of:

          #+begin_src
            args.state.enemies.map do |e|
              e.alpha = 128
              args.outputs.sprites << e # <-- ~args.outputs.sprites <<~ is invoked a lot
            end
          #+end_src

          Do this:

          #+begin_src
            args.outputs.sprites << args.state
                                        .enemies
                                        .map do |e| # <-- ~args.outputs.sprites <<~ is only invoked once.
              e.alpha = 128
              e
            end
          #+end_src

          ** Array Primitives
          Here is how many Array primitives were rendered:

            #{$perf_counter_primitive_is_array} Array Primitives.

          If the number above is high, consider using Hash primitives instead. They are faster to render and easier to read:

          #+begin_src
            args.outputs.sprites << { x: 0, y: 0, w: 100, h: 100, path: "sprites/square/blue.png" }
          #+end_src

          ** Primitive Counts
          Here is how many primitives each collection held at the end of the last tick, in the order they are drawn (static variants after the arrow):

          #{__framerate_collection_counts__}
        TEXT
      end

      def framerate_diagnostics_primitives
        top = __framerate_grid_top__
        [
          { x: 0, y: top - 93, w: 500, h: 93, r: 0, g: 0, b: 0, a: 128, path: :pixel, primitive_marker: :solid },
          __framerate_label__(top - 5, "More Info via Quovant Console: $zub.framerate_diagnostics"),
          __framerate_label__(top - 20, "FPS: %.2f" % current_framerate),
          __framerate_label__(top - 35, "Draw Calls: #{$perf_counter_outputs_push_count}"),
          __framerate_label__(top - 50, "Array Primitives: #{$perf_counter_primitive_is_array}"),
          __framerate_label__(top - 65, "Mouse: #{args.inputs.mouse.point}")
        ]
      end

      def current_framerate_primitives
        framerate_diagnostics_primitives
      end

      def __framerate_label__(y, text)
        { x: 5, y: y, text: text, size_enum: -2, r: 255, g: 255, b: 255, a: 255, primitive_marker: :label }
      end

      def __framerate_grid_top__
        grid = args.grid
        grid.respond_to?(:top) ? grid.top : logical_height
      rescue StandardError
        logical_height
      end

      def __framerate_collection_counts__
        outputs = args.outputs
        OUTPUT_COLLECTIONS.map do |name|
          live = __framerate_count_of__(outputs, name)
          static = __framerate_count_of__(outputs, :"static_#{name}")
          "  #{name}: #{live} -> static_#{name}: #{static}"
        end.join("\n")
      end

      def __framerate_count_of__(outputs, name)
        outputs.respond_to?(name) ? outputs.send(name).length : 0
      rescue StandardError
        0
      end
    end
  end
end
