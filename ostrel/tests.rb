module ZUB
  # The game's test runner: every top-level method named test_* (or, when
  # any exist, only those named focus_test_*) is called with a fresh args
  # and a fresh ZUB::Assert. One failing test never stops the others.
  class Tests
    attr_accessor :passed, :failed, :inconclusive, :invalid

    NO_TESTS = "No tests were found. To create a test. Define a method\nthat begins with test_. For example:\n#+begin_src\ndef test_game_over args, assert\n\nend\n#+end_src\n".freeze

    INCONCLUSIVE_NOTE = "NOTE FOR INCONCLUSIVE TESTS: No assertion was performed in the test.\nAdd assert.ok! at the end of the test if you are using your own assertions.\n".freeze

    def initialize
      @passed = []
      @failed = []
      @inconclusive = []
      @invalid = []
      @running = false
    end

    def running?
      @running
    end

    # True when the last run had a failed or an invalid test: a batch run
    # ends with a failure then.
    def run_failed?
      !@failed.empty? || !@invalid.empty?
    end

    def start
      @running = true
      @passed = []
      @failed = []
      @inconclusive = []
      @invalid = []
      log "* TEST: zub.test.start has been invoked."
      methods = test_methods
      if methods.empty?
        log NO_TESTS
        return nil
      end
      methods.each { |m| run_test(m) }
      log_summary
      nil
    ensure
      @running = false
    end

    # Sorted by name so that every run goes in the same order.
    def test_methods
      names = __object_method_names__
      focused = names.select { |m| m.to_s.start_with?("focus_test_") }
      chosen = focused.empty? ? names.select { |m| m.to_s.start_with?("test_") } : focused
      chosen.uniq.sort_by(&:to_s)
    end

    def run_test(m)
      $serialize_state_serialization_too_large = false
      ZUB::Entity.__reset_id__!
      args = ZUB::Args.new($zub, nil)
      assert = ZUB::Assert.new
      log "** Running: #{m}"
      # mruby's arity errors do not name the method, so a method that cannot
      # take (args, assert) is recognised before it is called.
      unless __takes_args_and_assert__?(m)
        __mark_invalid__(m)
        return
      end
      begin
        $top_level.__send__(m, args, assert)
        if assert.assertion_performed
          @passed << m
          log "Passed."
        else
          @inconclusive << m
          log "Inconclusive."
        end
      rescue Exception => e
        if e.message.to_s.start_with?("'#{m}': wrong number of arguments")
          __mark_invalid__(m)
        else
          @failed << { m: m, e: e }
          log "Failed."
        end
      end
    end

    def log_summary
      lines = ["** Summary"]
      unless @passed.empty?
        lines << "*** Passed"
        lines << "#{@passed.length} test(s) passed."
        @passed.each { |m| lines << "**** :#{m}" }
      end
      unless @inconclusive.empty?
        lines << "*** Inconclusive"
        lines << INCONCLUSIVE_NOTE
        lines << "#{@inconclusive.length} test(s) inconclusive."
        @inconclusive.each { |m| lines << "**** :#{m}" }
      end
      unless @invalid.empty?
        lines << "*** Invalid"
        lines << "#{@invalid.length} test(s) invalid."
        @invalid.each { |m| lines << "**** :#{m}" }
      end
      unless @failed.empty?
        lines << "*** Failed"
        lines << "#{@failed.length} test(s) failed."
        @failed.each do |failure|
          e = failure[:e]
          lines << "**** Test name: :#{failure[:m]}"
          lines << e.to_s.gsub("* ERROR:", "").strip
          lines << __test_backtrace__(e).join("\n")
        end
      end
      log lines.join("\n")
    end

    # The test's own frames: what the runner called it through is noise.
    def __test_backtrace__(e)
      frames = (e.backtrace || []).take_while { |l| !l.include?("ostrel/tests.rb") }
      frames.pop while frames.last && frames.last.include?("ostrel/core/missing.rb")
      frames.shift while frames.length > 1 && frames.first.include?("ostrel/assert.rb")
      frames
    end

    def __mark_invalid__(m)
      @invalid << m
      log "TEST METHOD INVALID:\nThe test method ~#{m}~ must take two parameters: args and assert.\nDefine it this way:\n#+begin_src\ndef #{m} args, assert\n\nend\n#+end_src\n"
    end

    def __takes_args_and_assert__?(m)
      arity = $top_level.method(m).arity
      return arity == 2 if arity >= 0
      # A rest parameter: the required ones must fit in two.
      -arity - 1 <= 2
    rescue Exception
      true
    end

    def __object_method_names__
      names = Object.instance_methods
      names += Object.private_instance_methods if Object.respond_to?(:private_instance_methods)
      names += $top_level.singleton_methods if $top_level
      names
    end
  end
end
