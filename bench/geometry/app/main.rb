# Geometry and matrix speed against plain-Ruby baselines measured in the same
# run. Fixed seeds; every figure is a median (and p95) of repeated runs. The
# game prints "BENCH ..." lines on its first tick and quits.

# A small fixed-seed generator, independent of the engine's Random.
class BenchRng
  def initialize(seed)
    @s = seed
  end

  def int(n)
    @s = (@s * 1103515245 + 12345) % 2147483648
    (@s >> 8) % n
  end
end

def now_ms
  Time.now.to_f * 1000.0
end

def sorted_stat(samples, q)
  s = samples.sort
  s[((s.length - 1) * q).round]
end

# Runs the block `runs` times; [median ms, p95 ms].
def timed(runs)
  samples = []
  runs.times do
    t = now_ms
    yield
    samples << now_ms - t
  end
  [sorted_stat(samples, 0.5), sorted_stat(samples, 0.95)]
end

def bench_line(name, fields)
  puts "BENCH #{name} " + fields.map { |k, v| v.is_a?(Float) ? format("%s=%.4f", k, v) : "#{k}=#{v}" }.join(" ")
end

def random_rects(n, seed, world_w, world_h, min, max)
  rng = BenchRng.new(seed)
  Array.new(n) do
    w = min + rng.int(max - min + 1)
    h = min + rng.int(max - min + 1)
    { x: rng.int(world_w - w), y: rng.int(world_h - h), w: w, h: h }
  end
end

# Plain-Ruby pairwise collision search giving the same mapping shape: each
# rect that touches or overlaps another maps to the first such other rect.
def ruby_find_collisions(rects)
  result = {}
  n = rects.length
  i = 0
  while i < n
    a = rects[i]
    ax = a[:x]
    ay = a[:y]
    ar = ax + a[:w]
    at = ay + a[:h]
    j = 0
    while j < n
      b = rects[j]
      if !b.equal?(a) && b[:x] <= ar && ax <= b[:x] + b[:w] && b[:y] <= at && ay <= b[:y] + b[:h]
        result[a] = b
        break
      end
      j += 1
    end
    i += 1
  end
  result
end

# The framework quad tree written with Hash#[] only, recursive.
def ruby_inside(r, box)
  r[:x] >= box[:x] && r[:x] + r[:w] <= box[:x] + box[:w] && r[:y] >= box[:y] && r[:y] + r[:h] <= box[:y] + box[:h]
end

def ruby_insert(node, rect)
  box = node[:bounding_box]
  return nil unless ruby_inside(rect, box)
  hw = box[:w] / 2
  hh = box[:h] / 2
  node[:top_left] ||= { bounding_box: { x: box[:x], y: box[:y] + hh, w: hw, h: hh }, rects: [] }
  node[:top_right] ||= { bounding_box: { x: box[:x] + hw, y: box[:y] + hh, w: hw, h: hh }, rects: [] }
  node[:bottom_left] ||= { bounding_box: { x: box[:x], y: box[:y], w: hw, h: hh }, rects: [] }
  node[:bottom_right] ||= { bounding_box: { x: box[:x] + hw, y: box[:y], w: hw, h: hh }, rects: [] }
  [:top_left, :top_right, :bottom_left, :bottom_right].each do |k|
    return ruby_insert(node[k], rect) if ruby_inside(rect, node[k][:bounding_box])
  end
  node[:rects] << rect
end

def ruby_quad_tree_create(rects)
  min_x = rects[0][:x]
  min_y = rects[0][:y]
  max_x = min_x + rects[0][:w]
  max_y = min_y + rects[0][:h]
  rects.each do |r|
    min_x = r[:x] if r[:x] < min_x
    min_y = r[:y] if r[:y] < min_y
    max_x = r[:x] + r[:w] if r[:x] + r[:w] > max_x
    max_y = r[:y] + r[:h] if r[:y] + r[:h] > max_y
  end
  tree = { bounding_box: { x: min_x, y: min_y, w: max_x - min_x, h: max_y - min_y }, rects: [] }
  rects.each { |r| ruby_insert(tree, r) }
  tree
end

def ruby_intersect(a, b, t = 0.1)
  !(b[:x] + t > (a[:x] + a[:w]) - t || a[:x] + t > (b[:x] + b[:w]) - t ||
    b[:y] + t > (a[:y] + a[:h]) - t || a[:y] + t > (b[:y] + b[:h]) - t)
end

class BenchRect
  attr_reader :x, :y, :w, :h

  def initialize(x, y, w, h)
    @x = x
    @y = y
    @w = w
    @h = h
  end
end

def collision_benches(g)
  sparse = random_rects(1_000, 11, 1280, 720, 8, 32)
  native = timed(50) { g.find_collisions(sparse) }
  ruby = timed(3) { ruby_find_collisions(sparse) }
  same = g.find_collisions(sparse).keys.length == ruby_find_collisions(sparse).keys.length
  bench_line("find_collisions_1000", median_ms: native[0], p95_ms: native[1], ruby_pairwise_ms: ruby[0],
                                     speedup: ruby[0] / native[0], same_keys: same, target: "<=2ms,>=50x")
  # The same rects as plain objects: their result keys hash by identity, so
  # this shows the search itself without the interpreter's Hash#hash.
  objects = sparse.map { |r| BenchRect.new(r[:x], r[:y], r[:w], r[:h]) }
  t = timed(50) { g.find_collisions(objects) }
  bench_line("find_collisions_1000_objects", median_ms: t[0], p95_ms: t[1])
  dense = random_rects(10_000, 12, 1280, 720, 8, 32)
  t = timed(20) { g.find_collisions(dense) }
  bench_line("find_collisions_10000", median_ms: t[0], p95_ms: t[1], target: "<=25ms")
  dense_objects = dense.map { |r| BenchRect.new(r[:x], r[:y], r[:w], r[:h]) }
  t = timed(20) { g.find_collisions(dense_objects) }
  bench_line("find_collisions_10000_objects", median_ms: t[0], p95_ms: t[1])

  tiles = []
  45.times { |row| 80.times { |col| tiles << { x: col * 16, y: row * 16, w: 16, h: 16 } } }
  t = timed(10) { g.find_collisions(tiles) }
  bench_line("find_collisions_tiles_80x45", median_ms: t[0], p95_ms: t[1], n: tiles.length)

  rng = BenchRng.new(13)
  points = Array.new(1_000) { { x: rng.int(1280), y: rng.int(720), w: 0, h: 0 } }
  t = timed(10) { g.find_collisions(points) }
  bench_line("find_collisions_points", median_ms: t[0], p95_ms: t[1], n: points.length)

  thin = Array.new(1_000) { |i| { x: 0, y: 100 + (i % 500), w: 1280, h: 1 } }
  t = timed(5) { g.find_collisions(thin) }
  bench_line("find_collisions_thin_across", median_ms: t[0], p95_ms: t[1], n: thin.length)
end

def quad_tree_benches(g)
  rects = random_rects(10_000, 21, 1280, 720, 8, 32)
  native = timed(5) { g.quad_tree_create(rects) }
  ruby = timed(5) { ruby_quad_tree_create(rects) }
  bench_line("quad_tree_create_10000", median_ms: native[0], p95_ms: native[1], ruby_hash_ms: ruby[0],
                                       ratio: native[0] / ruby[0], target: "<=500ms,<=2x")

  [["world_20000", 20_000, 20_000], ["screen_1280x720", 1280, 720]].each do |name, ww, wh|
    world = random_rects(10_000, 22, ww, wh, 16, 16)
    tree = g.quad_tree_create(world)
    queries = random_rects(1_000, 23, ww, wh, 16, 16)
    per_query = []
    queries.each do |q|
      t = now_ms
      10.times { g.find_intersect_rect_quad_tree(q, tree) }
      per_query << (now_ms - t) * 100.0 # microseconds per query
    end
    ruby_us = []
    queries.first(50).each do |q|
      t = now_ms
      world.find { |r| ruby_intersect(q, r) }
      ruby_us << (now_ms - t) * 1000.0
    end
    bench_line("quad_tree_query_#{name}", median_us: sorted_stat(per_query, 0.5), p95_us: sorted_stat(per_query, 0.95),
                                          ruby_find_us: sorted_stat(ruby_us, 0.5),
                                          speedup: sorted_stat(ruby_us, 0.5) / sorted_stat(per_query, 0.5),
                                          target: name == "world_20000" ? "<=10us,>=100x" : "<=100us")
  end
end

MAT_KEYS = [:x, :y, :z, :w].freeze

def plain_mat4(values)
  m = {}
  4.times { |i| m[i] = { x: values[i * 4], y: values[i * 4 + 1], z: values[i * 4 + 2], w: values[i * 4 + 3] } }
  m
end

def ruby_mul_mat4(a, b)
  r = {}
  4.times do |i|
    row = {}
    MAT_KEYS.each_with_index do |kj, j|
      s = 0.0
      4.times { |k| s += a[k][kj] * b[i][MAT_KEYS[k]] }
      row[kj] = s
    end
    r[i] = row
  end
  r
end

def ruby_mul_vec4_mat4(v, m)
  r = {}
  4.times do |i|
    row = m[i]
    r[MAT_KEYS[i]] = row[:x] * v[:x] + row[:y] * v[:y] + row[:z] * v[:z] + row[:w] * v[:w]
  end
  r
end

# A method running `body` count times in a plain while loop, so that the
# loop costs the same on both sides and no block call dilutes the ratio.
def bench_loop(name, body)
  eval("def #{name}(count, o)\n i = 0\n while i < count\n #{body}\n i += 1\n end\n end")
end

# Operations per second, native and plain, over the same count.
def ops_bench(name, count, target, o, native_body, ruby_body)
  bench_loop("__native_#{name}", native_body)
  bench_loop("__ruby_#{name}", ruby_body)
  native = timed(7) { send("__native_#{name}", count, o) }
  ruby = timed(7) { send("__ruby_#{name}", count, o) }
  native_ops = count / (native[0] / 1000.0)
  ruby_ops = count / (ruby[0] / 1000.0)
  bench_line(name, native_ops: native_ops.round, ruby_ops: ruby_ops.round, ratio: native_ops / ruby_ops, target: target)
end

def matrix_benches(g)
  m = Matrix
  values = (1..16).map { |i| i * 0.5 }
  o = {
    m: m, g: g,
    a: m.mat4(*values), b: m.mat4(*values.reverse), pa: plain_mat4(values), pb: plain_mat4(values.reverse),
    v4: m.vec4(1.0, 2.0, 3.0, 4.0), pv4: { x: 1.0, y: 2.0, z: 3.0, w: 4.0 },
    v2a: m.vec2(1.5, 2.5), v2b: m.vec2(3.5, 4.5), p2a: { x: 1.5, y: 2.5 }, p2b: { x: 3.5, y: 4.5 },
    v3: m.vec3(3.0, 4.0, 12.0), p3: { x: 3.0, y: 4.0, z: 12.0 },
    r1: { x: 0, y: 0, w: 10, h: 10 }, r2: { x: 5, y: 5, w: 10, h: 10 }
  }
  ops_bench("mul_mat4_mat4", 20_000, ">=5x", o, "o[:m].mul(o[:a], o[:b])", "ruby_mul_mat4(o[:pa], o[:pb])")
  ops_bench("mul_vec4_mat4x3", 20_000, ">=3x", o, "o[:m].mul(o[:v4], o[:a], o[:b], o[:a])",
            "ruby_mul_vec4_mat4(ruby_mul_vec4_mat4(ruby_mul_vec4_mat4(o[:pv4], o[:pa]), o[:pb]), o[:pa])")
  ops_bench("mul_vec4_mat4", 50_000, ">=0.9x", o, "o[:m].mul(o[:v4], o[:a])", "ruby_mul_vec4_mat4(o[:pv4], o[:pa])")
  ops_bench("dot_vec2", 200_000, ">=2x", o, "o[:m].dot(o[:v2a], o[:v2b])",
            "a = o[:p2a]; b = o[:p2b]; a[:x] * b[:x] + a[:y] * b[:y]")
  ops_bench("distance_vec2", 200_000, ">=2x", o, "o[:m].distance(o[:v2a], o[:v2b])",
            "a = o[:p2a]; b = o[:p2b]; dx = a[:x] - b[:x]; dy = a[:y] - b[:y]; Math.sqrt(dx * dx + dy * dy)")
  ops_bench("add_vec2", 200_000, ">=0.9x", o, "o[:m].add(o[:v2a], o[:v2b])",
            "a = o[:p2a]; b = o[:p2b]; { x: a[:x] + b[:x], y: a[:y] + b[:y] }")
  ops_bench("normalize_vec3", 200_000, ">=0.9x", o, "o[:m].normalize(o[:v3])",
            "p = o[:p3]; len = Math.sqrt(p[:x] * p[:x] + p[:y] * p[:y] + p[:z] * p[:z]); " \
            "{ x: p[:x] / len, y: p[:y] / len, z: p[:z] / len }")
  ops_bench("intersect_rect", 200_000, ">1x", o, "o[:g].intersect_rect?(o[:r1], o[:r2])", "ruby_intersect(o[:r1], o[:r2])")
end

def tick(args)
  if args.state.tick_count == 0
    g = args.geometry
    collision_benches(g)
    quad_tree_benches(g)
    matrix_benches(g)
    puts "BENCH done"
  end
  $zub.request_quit if args.state.tick_count >= 1
end
