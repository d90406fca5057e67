# Texture-atlas scan benchmark: scripts/bench.sh fills sprites/ with plain
# images in nested folders, half of them with an @200 variant. The engine
# already built the atlas at start-up (its log line gives that time); here
# the framework's scan runs again a few times, and so does a pairwise
# grouping (every plain file compared with every file), the baseline that
# the one-pass grouping replaces. Prints one "ATLAS_BENCH" line and quits.

ROUNDS = 5

def bench_ms
  started = Time.now.to_f
  result = yield
  [(Time.now.to_f - started) * 1000.0, result]
end

def bench_median(list)
  list.sort[list.length / 2]
end

# The grouping as a pairwise search: for each plain file, all entries of
# the same folder and base name.
def pairwise_atlas(dir, entries)
  result = {}
  entries.each do |f|
    next unless f[:atlas_scale_enum] == 100
    related = entries.select { |e| e[:dirname] == f[:dirname] && e[:atlas_basename] == f[:atlas_basename] }
    next unless related.length > 1
    by_scale = {}
    related.each { |e| by_scale[e[:atlas_scale_enum]] ||= e }
    result[File.join(dir, f[:path])] = by_scale
  end
  result
end

def tick args
  return unless Kernel.tick_count == 0
  scan_times = []
  entries_count = 0
  ROUNDS.times do
    ms, atlas = bench_ms { $zub.get_texture_atlas("sprites") }
    scan_times << ms
    entries_count = atlas.length
  end
  files = []
  $zub.__get_texture_atlas_recur__("sprites", files)
  entries = files.map { |f| $zub.__get_texture_atlas_entry__("sprites", f) }
  group_ms, = bench_ms { $zub.__texture_atlas_from_entries__("sprites", entries) }
  pairwise_ms, pairwise = bench_ms { pairwise_atlas("sprites", entries) }
  puts format("ATLAS_BENCH files=%d keys=%d scan_ms_median=%.1f grouping_ms=%.1f pairwise_grouping_ms=%.1f pairwise_keys=%d",
              files.length, entries_count, bench_median(scan_times), group_ms, pairwise_ms, pairwise.length)
  $zub.request_quit
end
