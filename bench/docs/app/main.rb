# Kernel.export_docs! of the whole manual, which runs inside one tick:
# against the baseline of gathering the same text and writing it alone (no
# HTML conversion, no parse log). Alternating rounds; one "DOCS" line.

ROUNDS = 10

def ms_since(t)
  (Time.now - t) * 1000.0
end

def baseline_export
  text = DocsOrganizer.sort_docs_classes.map(&:docs_all).join
  $zub.write_file_root("docs/baseline.txt", text)
end

def tick args
  return unless Kernel.tick_count == 0
  baseline = []
  export = []
  ROUNDS.times do
    t = Time.now
    baseline_export
    baseline << ms_since(t)
    t = Time.now
    Kernel.export_docs!
    export << ms_since(t)
  end
  median = ->(a) { a.sort[a.length / 2] }
  size = ($zub.read_file("docs/docs.html") || "").length
  puts format("DOCS rounds=%d html_bytes=%d baseline_ms_median=%.2f export_ms_median=%.2f export_ms_max=%.2f target_ms=1000",
              ROUNDS, size, median.call(baseline), median.call(export), export.max)
  $zub.request_quit
end
