# Comparisons and rounding on small Integers and Floats in tight loops, the
# methods the engine defines natively (Integer#== by send, !=, <=>, <,
# include?, count, Array#==, Hash#==, Float#<=>, round, abs) beside == (the
# interpreter's own instruction, unchanged: the control). Prints one
# "COMPARE name=ms ..." line; each figure is the best of 3 passes.
N = 1_000_000

def best_ms
  best = nil
  3.times do
    t0 = Time.now
    yield
    ms = (Time.now - t0) * 1000.0
    best = ms if best.nil? || ms < best
  end
  best.round(2)
end

a = 3
b = 4
small = (0...16).to_a
hash1 = { x: 1, y: 2, w: 3, h: 4 }
hash2 = { x: 1, y: 2, w: 3, h: 4 }
small2 = small.dup
shuffled = (0...20_000).map { |i| (i * 7919) % 20_000 }
shuffled_floats = shuffled.map { |i| i * 0.5 }
fa = 2.5
fb = 3.5
figures = {
  eq: best_ms { i = 0; while i < N; a == b; i += 1; end },
  send_eq: best_ms { i = 0; while i < N; a.send(:==, b); i += 1; end },
  not_eq: best_ms { i = 0; while i < N; a != b; i += 1; end },
  cmp: best_ms { i = 0; while i < N; a <=> b; i += 1; end },
  send_lt: best_ms { i = 0; while i < N; a.send(:<, b); i += 1; end },
  include: best_ms { i = 0; while i < N / 10; small.include?(15); i += 1; end },
  count: best_ms { i = 0; while i < N / 10; small.count(15); i += 1; end },
  hash_eq: best_ms { i = 0; while i < N / 10; hash1 == hash2; i += 1; end },
  ary_eq: best_ms { i = 0; while i < N / 10; small == small2; i += 1; end },
  float_cmp: best_ms { i = 0; while i < N; fa <=> fb; i += 1; end },
  sort: best_ms { 10.times { shuffled.sort } },
  float_sort: best_ms { 10.times { shuffled_floats.sort } },
  round: best_ms { i = 0; while i < N; a.round; i += 1; end },
  abs: best_ms { i = 0; while i < N; a.abs; i += 1; end },
}
puts "COMPARE " + figures.map { |k, v| "#{k}=#{v}" }.join(" ")
exit 0
