# Save-loading benchmark: builds a save of about N megabytes (N read from
# size_mb.txt in the game folder, which scripts/bench.sh writes), then reads
# the same text with the framework's Ruby reader (the baseline) and with the
# engine's native reader, and loads it whole through deserialize_state.
# Prints one "BENCH" line of megabytes a second and quits.

def build_save(megabytes)
  enemies = []
  text = nil
  batch = 2000
  loop do
    start = enemies.length
    batch.times do |k|
      i = start + k
      enemies << { entity_id: i + 2, x: i * 1.5, y: -i, speed: i / 7.0, name: "enemy #{i}\n", kind: :goblin,
                   alive: i % 2 == 0, target: nil, path: [[i, i + 1], [i + 2, i + 3]], tags: [:a, :"b c"] }
    end
    text = ZUB::StateLiteral.write({ entity_id: 1, tick_count: 100, enemies: enemies }, :inspect)
    break if text.bytesize >= megabytes * 1_000_000
    batch = enemies.length
  end
  text
end

def seconds
  started = Time.now.to_f
  yield
  Time.now.to_f - started
end

def tick(args)
  return unless Kernel.tick_count == 0
  megabytes = ($zub.read_file("size_mb.txt") || "10").to_f
  text = build_save(megabytes)
  mb = text.bytesize / 1_000_000.0
  # Each reading starts from a collected heap with only the text alive.
  GC.start
  native_s = seconds { $native_value = ZUB::StateLiteral.read(text) }
  native_text = ZUB::StateLiteral.write($native_value, :inspect)
  $native_value = nil
  GC.start
  ruby_s = seconds { $ruby_value = ZUB::StateLiteral.read_in_ruby(text) }
  same = ZUB::StateLiteral.write($ruby_value, :inspect) == native_text
  $ruby_value = native_text = nil
  GC.start
  load_s = seconds { $zub.deserialize_state(text) }
  puts format("BENCH mb=%.1f ruby_reader_mb_s=%.2f native_reader_mb_s=%.2f speedup=%.1f " \
              "deserialize_state_mb_s=%.2f same=%s", mb, mb / ruby_s, mb / native_s, ruby_s / native_s,
              mb / load_s, same)
  $zub.request_quit
end
