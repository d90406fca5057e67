# Console-driven publishing wizards. Each step succeeds or raises a
# WizardException whose lines the console shows; the console's input line is
# then pre-filled with the command that goes on.

# What a wizard step shows when it stops: console lines (Strings) and
# pictures (Hashes with w, h and path).
class WizardException < Exception
  attr_accessor :console_primitives, :console_command

  def initialize(*console_primitives)
    @console_primitives = console_primitives.flatten
    super(@console_primitives.select { |p| p.is_a?(String) }.join("\n"))
  end
end

class Wizard
  METADATA_KEYS = [:devid, :devtitle, :gameid, :gametitle, :version, :icon].freeze
  # Without a console the rule is as wide as the console's 78 columns at
  # the default size.
  RULE_WIDTH = 78

  def metadata_file_path
    "metadata/game_metadata.txt"
  end

  def metadata_template
    "#devid=myname\n#devtitle=My Name\n#gameid=mygame\n#gametitle=My Game\n#version=0.1\n#icon=metadata/icon.png"
  end

  # Only a missing file is made from the template: an existing one holds the
  # developer's other settings and is never replaced.
  def ensure_metadata_file
    text = $zub.read_file(metadata_file_path)
    return text if text
    $zub.write_file(metadata_file_path, metadata_template)
    metadata_template
  end

  # The given values by key, in any order. A commented "#key=" line or a
  # missing key is not given (nil); :commented holds the commented values.
  def parse_key_values(text)
    given = {}
    commented = {}
    text.to_s.each_line do |raw|
      line = raw.strip
      next if line.empty?
      is_comment = line.start_with?("#")
      body = line
      body = body[1..-1].strip while body.start_with?("#")
      key, value = body.split("=", 2)
      next if value.nil?
      key = key.strip.to_sym
      value = value.strip
      if is_comment
        commented[key] = value unless commented.key?(key)
      elsif !value.empty?
        given[key] = value
      end
    end
    given[:commented] = commented
    given
  end

  def get_metadata
    values = parse_key_values(ensure_metadata_file)
    {
      dev_id: values[:devid], dev_title: values[:devtitle], game_id: values[:gameid],
      game_title: values[:gametitle], version: values[:version], icon: values[:icon],
      commented: values[:commented]
    }
  end

  def wizard_log(text)
    $zub.log_info(text.to_s)
  end

  def console
    $zub.console
  end

  # The console is cleared and shows the exception between two rules. Every
  # line goes through the log, so it is kept there too and reaches the
  # console in order.
  def display_wizard_exception(e)
    c = console
    c.log.clear if c.respond_to?(:log) && c.log.respond_to?(:clear)
    c.archived_log.clear if c.respond_to?(:archived_log) && c.archived_log.respond_to?(:clear)
    # As wide as the console's text, so each rule stays one line.
    width = c.respond_to?(:console_text_width) ? c.console_text_width.to_i : RULE_WIDTH
    rule = "=" * (width > 0 ? width : RULE_WIDTH)
    wizard_log(rule)
    e.console_primitives.each do |p|
      if p.is_a?(Hash)
        c.add_primitive(p) if c.respond_to?(:add_primitive)
      else
        wizard_log(p)
      end
    end
    wizard_log(rule)
  end

  # One word of a shell command line: single-quoted, so blanks, quotes,
  # "$(...)" and the like reach the program as they are.
  def shell_quote(word)
    # The block form: in a replacement text "\\'" would mean the post-match.
    "'" + word.to_s.gsub("'") { "'\\''" } + "'"
  end

  def shell_line(command)
    command.is_a?(Array) ? command.map { |w| shell_quote(w) }.join(" ") : command.to_s
  end

  # Runs a command line under /bin/sh with standard error joined to
  # standard output; answers [output, exit status].
  def shell_run(command)
    line = shell_line(command)
    output, status = Kernel.__shell_run__(line, true)
    [output.to_s, status == -1 ? 127 : status]
  rescue Exception => e
    ["#{e}", 127]
  end

  def shell_found?(tool)
    _, status = shell_run("command -v #{shell_quote(tool)} >/dev/null")
    status == 0
  end

  def base_path(*parts)
    base = $zub.get_base_dir.to_s
    base = base[0..-2] while base.length > 1 && base.end_with?("/")
    ([base] + parts).join("/")
  end

  # Values that end up inside plists, file names and command lines.
  def safe_identifier?(value)
    text = value.to_s
    return false if text.empty?
    text.each_byte do |b|
      ok = (b >= 48 && b <= 57) || (b >= 65 && b <= 90) || (b >= 97 && b <= 122) || b == 46 || b == 45
      return false unless ok
    end
    true
  end
end

module ZUB
  class Wizards
    attr_accessor :ios, :itch

    def initialize
      @ios = IOSWizard.new
      @itch = ItchWizard.new
    end
  end
end
