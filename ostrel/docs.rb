# The framework's manual. A class or module that extends Docs documents
# itself: each topic is a method whose name starts with "docs_" and returns
# outline text. The manual can be listed, searched and exported (as text and
# as an HTML page the web console serves).

$docs_classes ||= []

module DocsOrganizer
  RESERVED_NAMES = [:docs_export_docs!, :docs_all, :docs_method_sort_order, :docs_classes, :docs_search].freeze

  def self.class_sort_order
    [ZUB::ReadMe, ZUB::Runtime, Array, ZUB::Args, ZUB::Outputs, ZUB::Mouse, ZUB::OpenEntity, Numeric, Kernel]
  end

  def self.class_position(klass)
    return 51_000 if klass == :docs_classes
    order = class_sort_order
    i = order.index(klass)
    i.nil? ? 50_000 : i
  end

  # Stable: classes outside the order keep the order in which they extended
  # Docs.
  def self.sort_docs_classes(classes = $docs_classes)
    keyed = []
    classes.each_with_index { |klass, i| keyed << [class_position(klass), i, klass] }
    keyed.sort_by { |position, i, _| [position, i] }.map { |_, _, klass| klass }
  end

  def self.method_position(m, order)
    return -51_000 if m == :docs_class
    return 51_000 if m == :docs_classes
    i = order.index(m)
    i.nil? ? 50_000 : i
  end

  def self.find_methods_with_docs(klass)
    order = klass.respond_to?(:docs_method_sort_order) ? klass.docs_method_sort_order : []
    names = klass.methods.uniq.select { |m| m.to_s.start_with?("docs_") } - RESERVED_NAMES
    names.sort_by { |m| [method_position(m, order), m.to_s] }
  end

  def self.check_class_sort_order
    missing = $docs_classes.reject { |klass| class_sort_order.include?(klass) }
    if missing.empty?
      puts "* INFO: Success. All documented classes have a sort order associated with them.\n"
    else
      missing.each do |klass|
        puts "* WARNING: #{klass.name} is not included in DocsOrganizer::class_sort_order. Please place this\nmodule in its correct topological order.\n"
      end
    end
    nil
  end
end

module Docs
  SEARCH_RESULTS_FILE = "docs/search_results.txt".freeze

  def self.extended(klass)
    $docs_classes ||= []
    $docs_classes << klass
    $docs_classes.uniq!
  end

  def docs_method_sort_order
    []
  end

  def defaults_export_docs!
    { methods: [:all] }
  end

  def docs
    lines = DocsOrganizer.find_methods_with_docs(self).map { |m| "** #{name}.#{m}" }
    lines << "** #{name}.docs_classes"
    "\n* DOCS: #{name}\n" + lines.join("\n") + "\n"
  end

  def docs_classes
    lines = DocsOrganizer.sort_docs_classes.map { |klass| "** #{klass.name}.docs" }
    "\n* DOCS:\nHere are the classes that have documentation. You can call the .docs method\non any of these classes:\n" +
      lines.join("\n") + "\n"
  end

  def docs_all
    DocsOrganizer.find_methods_with_docs(self).map { |m| send(m) }.join("\n") + "\n"
  end

  def docs_search(words = nil, &block)
    __docs_search_report__(__docs_search_results__(words, &block))
  end

  # The text docs_search answers for its results, also written to the
  # search results file.
  def __docs_search_report__(results)
    text = results.empty? ? "* DOCS: No results found." : results.join("\n")
    __docs_write__(SEARCH_RESULTS_FILE, text)
    text += "\n* INFO: Search results have been written to docs/search_results.txt." unless results.empty?
    "\n" + text
  end

  def export_docs!(opts = {})
    opts = defaults_export_docs!.merge(opts)
    methods = opts[:methods] || []
    if methods.include?(:all)
      methods = DocsOrganizer.find_methods_with_docs(self) - [:docs_classes]
    end
    texts = methods.map do |m|
      __docs_log__("* INFO: Getting docs for #{m}.")
      send(m).lstrip + "\n"
    end
    path = "docs/#{name}.txt"
    __docs_write__(path, texts.join("\n"))
    puts "* INFO: Documentation for #{name} has been exported to #{path}."
    console = $zub && $zub.respond_to?(:console) ? $zub.console : nil
    console.set_system_command(path) if console.respond_to?(:set_system_command)
    nil
  end

  def __docs_search_help_text__
    "* DOCS: How To Search The Docs\n" \
    "Give ~docs_search~ a term: every topic that holds all its words (words longer\n" \
    "than three letters count) or whose method name holds one of them is listed.\n" \
    "#+begin_src\n  docs_search \"sprite\"\n  Kernel.docs_search \"tick count\"\n#+end_src\n" \
    "Or give it a block that answers true for the topics you want:\n" \
    "#+begin_src\n  docs_search { |text| text.include?(\"render\") }\n  docs_search { |text, entry| entry[:m].to_s.include?(\"file\") }\n#+end_src\n"
  end

  def __docs_search_results__(words = nil, &block)
    words = "" if words.nil?
    words = words.to_s
    return [__docs_search_help_text__] if words.strip.empty? && block.nil?
    search_words = words.split(" ").map(&:strip).select { |w| w.length > 3 }.map(&:downcase)
    test = block || lambda do |text, m|
      lower = text.downcase
      search_words.all? { |w| lower.include?(w) } || search_words.any? { |w| m.to_s.include?(w) }
    end
    classes = equal?(Kernel) ? DocsOrganizer.sort_docs_classes : [self]
    results = []
    classes.each do |klass|
      DocsOrganizer.find_methods_with_docs(klass).each do |m|
        text = __docs_search_text__(klass, m)
        hit = if block.nil?
                test.call(text, m)
              elsif block.arity == 2
                block.call(text, { m: m })
              else
                block.call(text)
              end
        results << text if hit
      end
    end
    results
  end

  # A topic as a search hit: its headings, each with a link to its topic.
  def __docs_search_text__(klass, m)
    out = ""
    klass.send(m).to_s.each_line do |line|
      if line.start_with?("* ")
        out << "#{line.strip} [[#{klass.name}.#{m}]]\n"
      elsif line.start_with?("*")
        out << line
      end
    end
    out.strip
  end

  def __docs_log__(text)
    if $zub && $zub.respond_to?(:log_info)
      $zub.log_info(text)
    else
      original_puts(text)
    end
  end

  def __docs_write__(path, text)
    $zub.write_file_root(path, text) if $zub
  end

  # Outline text to HTML ------------------------------------------------------

  HEADINGS = [["***** ", 5], ["**** ", 4], ["*** ", 3], ["** ", 2], ["* ", 1]].freeze

  def __docs_heading_level__(line)
    HEADINGS.each { |prefix, level| return level if line.start_with?(prefix) }
    nil
  end

  def __docs_escape__(text)
    text.to_s.gsub("&", "&amp;").gsub("<", "&lt;").gsub(">", "&gt;")
  end

  def __docs_attribute__(text)
    __docs_escape__(text).gsub("'", "&#39;").gsub("\"", "&quot;")
  end

  def __docs_heading_id__(line)
    id = line.strip.downcase
    ["*", "~", "[", "]", ":", " ", ".", ",", "?"].each { |c| id = id.gsub(c, "-") }
    id
  end

  # "2. ", "10. ", "1000. ": a point as the second to fourth character.
  def __docs_ordered_item__?(line)
    dot = line.index(".")
    !dot.nil? && dot >= 1 && dot <= 4 && line[0, dot].each_char.all? { |c| c >= "0" && c <= "9" }
  end

  def __docs_true_lines__(string, parse_log)
    parse_log << "* Processing True Lines"
    true_lines = []
    pending = nil
    in_source = false
    in_ordered = false
    store_pending = lambda do
      true_lines << pending.rstrip if pending
      pending = nil
    end
    string.strip.each_line do |raw|
      line = raw.chomp
      parse_log << "** Processing line: ~#{line}~"
      if in_source
        true_lines << line.rstrip
        if line.start_with?("#+end_src")
          parse_log << "- End of source block."
          in_source = false
        end
      elsif line.start_with?("#+begin_src")
        parse_log << "- Start of source block."
        store_pending.call
        true_lines << line.rstrip
        in_source = true
      elsif line.start_with?("#+")
        parse_log << "- Directive detected."
        store_pending.call
        true_lines << line.rstrip
      elsif line.strip.empty?
        parse_log << "- Blank line, ends the pending line."
        store_pending.call
        true_lines << ""
        in_ordered = false
      elsif __docs_heading_level__(line)
        parse_log << "- Header detected."
        store_pending.call
        true_lines << line.rstrip
      elsif line.start_with?("- ") || line.start_with?("1. ") || (in_ordered && __docs_ordered_item__?(line))
        parse_log << "- List item detected."
        store_pending.call
        in_ordered = true if line.start_with?("1. ")
        pending = line.rstrip + " "
      else
        pending = (pending || "") + line.strip + " "
      end
    end
    store_pending.call
    true_lines.shift if !true_lines.empty? && true_lines[0].empty?
    true_lines
  end

  def __docs_to_html__(string)
    parse_log = []
    toc = ""
    content = ""
    open_list = nil
    in_source = false
    close_list = lambda do
      content << (open_list == :ol ? "</ol>\n" : "</ul>\n") if open_list
      open_list = nil
    end
    true_lines = __docs_true_lines__(string, parse_log)
    parse_log << "* Processing HTML"
    true_lines.each do |line|
      parse_log << "** Processing line: ~#{line}~"
      if in_source
        if line.start_with?("#+end_src")
          content << "</code></pre>\n"
          in_source = false
        else
          content << __docs_escape__((line.rstrip[2..-1] || "")) + "\n"
        end
        next
      end
      level = __docs_heading_level__(line)
      if level
        parse_log << "- Header detected."
        close_list.call
        text = __docs_line_to_html__(line, parse_log)
        if level <= 3
          id = __docs_attribute__(__docs_heading_id__(line))
          entry = "<li><a class='header-#{level}' href='##{id}'>#{text}</a></li>"
          (level - 1).times { entry = "<ul>#{entry}</ul>" }
          toc << entry + "\n"
          content << "<h#{level} id='#{id}'>#{text}</h#{level}>\n"
        else
          content << "<h#{level}>#{text}</h#{level}>\n"
        end
      elsif line.strip.empty?
        next
      elsif line.start_with?("#+begin_src")
        close_list.call
        content << "<pre><code class='language-ruby'>"
        in_source = true
      elsif line.start_with?("#+begin_quote")
        close_list.call
        content << "<blockquote>\n"
      elsif line.start_with?("#+end_quote")
        close_list.call
        content << "</blockquote>\n"
      elsif line.start_with?("#+")
        parse_log << "- Directive skipped."
      elsif line.start_with?("1. ") || (open_list == :ol && __docs_ordered_item__?(line))
        if open_list != :ol
          close_list.call
          content << "<ol>\n"
          open_list = :ol
        end
        item = line[(line.index(".") + 1)..-1].strip
        content << "<li>#{__docs_line_to_html__(item, parse_log)}</li>\n"
      elsif line.start_with?("- ")
        if open_list != :ul
          close_list.call
          content << "<ul>\n"
          open_list = :ul
        end
        content << "<li>#{__docs_line_to_html__(line[2..-1].strip, parse_log)}</li>\n"
      else
        close_list.call
        content << "<p>\n#{__docs_line_to_html__(line, parse_log)}\n</p>\n"
      end
    end
    close_list.call
    content << "</code></pre>\n" if in_source
    html = "<!DOCTYPE html>\n<html lang='en'>\n<head>\n<meta charset='UTF-8'>\n" \
           "<title>Quovant ZUB Documentation</title>\n" \
           "<link href='docs.css?ver=#{Time.now.to_i}' rel='stylesheet' type='text/css' media='all'>\n" \
           "<link rel='icon' href='favicon.ico'>\n" \
           "</head>\n<body>\n<div id='table-of-contents'>\n<h1>Table Of Contents</h1>\n<ul>\n#{toc}</ul>\n</div>\n" \
           "<div id='content'>\n#{content}</div>\n</body>\n</html>\n"
    { original: string, html: html, parse_log: parse_log }
  rescue Exception => e
    __docs_write__("docs/parse_log.txt", parse_log.join("\n"))
    raise "* ERROR in Docs::__docs_to_html__. #{e}"
  end

  def __docs_line_to_html__(line, parse_log = [])
    text = line.to_s
    if text.start_with?("* DOCS: ")
      text = text[8..-1]
    else
      HEADINGS.each do |prefix, _|
        next unless text.start_with?(prefix)
        text = text[prefix.length..-1]
        break
      end
    end
    text = __docs_escape__(text.rstrip)
    tildes = text.count("~")
    if tildes > 0 && tildes.even?
      out = ""
      open = false
      text.each_char do |c|
        if c == "~"
          out << (open ? "</code>" : "<code>")
          open = !open
        else
          out << c
        end
      end
      text = out
    end
    text = __docs_links__(text) if text.include?("[[") && text.include?("]]")
    text
  rescue Exception => e
    parse_log << "* ERROR: Failed to parse line: ~#{line}~, #{e}"
    __docs_escape__(line.to_s.rstrip)
  end

  def __docs_links__(text)
    out = ""
    rest = text
    loop do
      start = rest.index("[[")
      finish = start && rest.index("]]", start + 2)
      unless finish
        out << rest
        break
      end
      out << rest[0, start]
      # Already escaped for text; an attribute also needs its quotes.
      url = rest[(start + 2)...finish]
      quoted = url.gsub("'", "&#39;").gsub("\"", "&quot;")
      out << if url.end_with?(".gif")
               "<img src='#{quoted}'></img>"
             else
               "<a href='#{quoted}'>#{url}</a>"
             end
      rest = rest[(finish + 2)..-1]
    end
    out
  end
end
