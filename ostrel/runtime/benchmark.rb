module ZUB
  class Runtime
    # A micro-benchmark that compares blocks of code, and the source search
    # the framework's help messages use.
    module Benchmark
      GREP_SOURCE_FILES = ["app/main.rb", "app/tests.rb", "app/test.rb"].freeze

      # benchmark(iterations: 1000, a: -> { ... }, b: -> { ... })
      def benchmark(opts = {})
        iterations = (opts[:iterations] || 1).to_i
        experiments = opts.reject { |k, v| k == :iterations || !v.respond_to?(:call) }
        raise "* ERROR: ~benchmark~ needs at least one experiment: a lambda given by name (for example ~a: -> { }~)." if experiments.empty?
        caller_line = (caller || []).first.to_s
        times = experiments.map { |name, experiment| benchmark_single(iterations, name, experiment) }
        times = times.sort_by { |t| t[:time] }
        first_place = times[0]
        second_place = times[1] || first_place
        too_small = first_place[:time] == 0 && second_place[:time] == 0
        times.each do |t|
          t[:difference_percentage] = __benchmark_percentage__(first_place[:time], t[:time])
          t[:difference_time] = ((t[:time] - first_place[:time]).abs * 1000).round
        end
        result = {
          iterations: iterations,
          first_place: first_place,
          second_place: second_place,
          difference_time: ((first_place[:time] - second_place[:time]).abs * 1000).round,
          difference_percentage: __benchmark_percentage__(first_place[:time], second_place[:time]),
          times: times,
          too_small_to_measure: too_small
        }
        log __benchmark_text__(result, caller_line)
        result
      end

      def benchmark_single(iterations, name, proc)
        started = Time.now.to_f
        iterations.times { proc.call }
        time = (Time.now.to_f - started).round(3)
        { name: name, time: time, time_ms: (time * 1000).round }
      end

      def __benchmark_percentage__(first_time, other_time)
        return 0 if other_time == 0
        ((1 - first_time.fdiv(other_time)) * 100).round
      end

      def __benchmark_text__(r, caller_line)
        first = r[:first_place]
        second = r[:second_place]
        return "\n* BENCHMARK RESULT: #{first[:name]} completed in #{first[:time_ms]}ms.\n" if r[:times].length == 1
        text = if r[:too_small_to_measure]
                 "\n* BENCHMARK RESULT: inconclusive\n** Caller: #{caller_line}\n** Iterations: #{r[:iterations]}\n" \
                   "** Average time for experiments were too small. Increase the number of iterations.\n"
               else
                 "\n* BENCHMARK RESULT: #{first[:name]} is fastest\n** Caller: #{caller_line}\n** Iterations: #{r[:iterations]}\n"
               end
        text += "** Fastest:    #{first[:name]}\n** Second:     #{second[:name]}\n" \
                "** Margin:     #{r[:difference_percentage]}%, #{r[:difference_time].abs}ms (#{first[:time_ms]}ms vs #{second[:time_ms]}ms)\n" \
                "** Times:\n"
        text + r[:times].map { |t| "*** #{t[:name]}: #{t[:time_ms]}ms (#{t[:difference_percentage]}% #{t[:difference_time].abs}ms)." }.join("\n")
      end

      # Each pair is [search text, recommendation].
      def grep_source(*pairs)
        if pairs.empty?
          return "No search parameters were provided. The request to search came from #{self.class} with value #{self}."
        end
        files = (GREP_SOURCE_FILES + (@required_files || [])).uniq
        findings = files.flat_map { |file| grep_source_file(file, *pairs) }
        return "No recommendations available. Searching the code yielded no results." if findings.empty?
        text = "Here is a search of the source code:\n\n" + findings.join("\n") + "\n\n"
        unless @grep_source_help_shown
          @grep_source_help_shown = true
          text += __grep_source_help__(pairs)
        end
        text
      end

      def grep_source_file(file, *pairs)
        file = file.to_s
        return [] unless file.end_with?(".rb")
        content = begin
                    @ffi_file.read(file)
                  rescue StandardError
                    nil
                  end
        return [] unless content
        searches = pairs.map { |pair| pair.is_a?(Array) ? pair : [pair, nil] }
                        .reject { |word, _| __grep_ignored__?(word.to_s) }
        findings = []
        n = 0
        content.each_line do |raw|
          n += 1
          line = __grep_collapse_blanks__(raw.chomp)
          searches.each do |word, recommendation|
            next unless line.include?(word.to_s)
            findings << "#{file}, line #{n}: #{line.strip}"
            findings << "  recommendation: #{recommendation} (#{word}, #{n})" if recommendation
          end
        end
        findings
      end

      def grep_did_you_mean(instance, method, prefix = "")
        candidates = grep_did_you_mean_recommendations(instance, method)
        return "" if candidates.empty?
        list = candidates.map { |m| "#{prefix}:#{m}" }.join(", ")
        "Here's a list of methods that kind of look like :#{method}.\n#{list}\n".strip
      end

      # The instance's method names that start with the name, or with it cut
      # short one character at a time, and the same for each "_" part.
      def grep_did_you_mean_recommendations(instance, method)
        name = method.to_s
        names = instance.methods.map(&:to_s)
        found = __grep_prefix_matches__(names, name)
        name.split("_").each { |part| found += __grep_prefix_matches__(names, part) }
        found.uniq.reject { |m| m == name }.map(&:to_sym)
      end

      def __grep_prefix_matches__(names, name)
        word = name.dup
        while word.length > 3
          matches = names.select { |m| m.start_with?(word) }
          return matches unless matches.empty?
          word = word[0..-2]
        end
        []
      end

      # Too short, or "state" (which every game's code is full of).
      def __grep_ignored__?(word)
        word.length < 3 || word.delete(".") == "state"
      end

      # Runs of 2 to 7 blanks become one, so aligned code still matches.
      def __grep_collapse_blanks__(line)
        out = ""
        run = 0
        line.each_char do |c|
          if c == " "
            run += 1
            next
          end
          out << (run >= 2 && run <= 7 ? " " : " " * run) if run > 0
          run = 0
          out << c
        end
        out << (run >= 2 && run <= 7 ? " " : " " * run) if run > 0
        out
      end

      def __grep_source_help__(pairs)
        args = pairs.map { |pair| pair.inspect }.join(", ")
        "** To search again\nPut the following in =repl.rb= and save it:\n\n#+begin_src\n  repl do\n    puts $zub.grep_source(#{args})\n  end\n#+end_src\n\n" \
          "Open the console (the backtick or tilde key) to see the results.\n"
      end
    end
  end
end
