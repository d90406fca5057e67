module ZUB
  class Runtime
    # Drawing of primitives that need Ruby to be understood. Not active yet:
    # only the per-step emptying of the pass list is done.
    module Draw
      def clear_draw_passes
        passes = args && args.passes
        passes.clear if passes.is_a?(Array)
        nil
      end
    end
  end
end
