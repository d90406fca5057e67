module ZUB
  class Runtime
    # Micro-benchmarks. Not active yet: nothing is measured.
    module Benchmark
      def benchmark(_opts = {})
        nil
      end

      def benchmark_single(_iterations, _name, _proc)
        nil
      end
    end
  end
end
