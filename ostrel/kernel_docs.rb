# Kernel's chapter of the manual, and the whole manual's listing and export.
module KernelDocs
  def docs_method_sort_order
    [:docs_class, :docs_tick_count, :docs_global_tick_count]
  end

  def docs
    "\n* DOCS: How To Use The Docs\n" \
    "Classes and modules that carry documentation answer ~.docs~ with the list of\n" \
    "their topics; each topic is a method starting with ~docs_~ that you can call.\n" \
    "~docs_search \"words\"~ searches every topic, and ~export_docs!~ writes the\n" \
    "whole manual to docs/docs.txt and docs/docs.html.\n" \
    "#+begin_src\n  Array.docs\n  Array.docs_map_2d\n  docs_search \"sprite\"\n#+end_src\n" +
      docs_classes
  end

  def docs_class
    <<~'S'
      * DOCS: ~Kernel~
      Kernel holds the game's clocks: ~Kernel.tick_count~ and ~Kernel.global_tick_count~.
      #+begin_src
        puts Kernel.tick_count
      #+end_src
    S
  end

  def docs_tick_count
    <<~'S'
      * DOCS: ~Kernel::tick_count~
      The game's tick number: -1 until the first tick after loading or a reset, then 0, 1, 2 and on. It stops while the game is paused.
      #+begin_src
        args.outputs.labels << { x: 10, y: 710, text: "tick #{Kernel.tick_count}" }
      #+end_src
    S
  end

  def docs_global_tick_count
    <<~'S'
      * DOCS: ~Kernel::global_tick_count~
      Counts every step of the runtime, also while the game is paused and across resets.
      #+begin_src
        puts Kernel.global_tick_count
      #+end_src
    S
  end

  def docs_export_docs!
    <<~'S'
      * DOCS: ~Kernel::export_docs!~
      Writes the whole manual to docs/docs.txt and docs/docs.html beside the executable. The web console shows the page at /docs.html.
      #+begin_src
        Kernel.export_docs!
      #+end_src
    S
  end

  def export_docs!(_opts = {})
    text = ""
    DocsOrganizer.sort_docs_classes.each do |klass|
      __docs_log__("* INFO: Retrieving docs for #{klass.name}.")
      text << klass.docs_all
    end
    source = $zub ? $zub.read_file("docs/source.txt") : nil
    text << "\n" << source.to_s
    converted = __docs_to_html__(text)
    __docs_write__("docs/docs.txt", text)
    __docs_write__("docs/docs.html", converted[:html])
    __docs_write__("docs/parse_log.txt", converted[:parse_log].join("\n"))
    __docs_log__("* INFO: All docs have been exported to docs/docs.txt.")
    __docs_log__("* INFO: All docs have been exported to docs/docs.html.")
    nil
  end
end

module Kernel
  extend Docs
  extend KernelDocs
end
