# Prepares the game's metadata for the Itch store and runs the packaging
# command: $wizards.itch.start from the console.
class ItchWizard < Wizard
  # key, wizard field, setter, prompt, result, default written for a key the
  # wizard holds no value for.
  FIELDS = [
    [:devid, :dev_id, "set_dev_id", "* PROMPT: Please provide your username for Itch.", :need_dev_id, "myname"],
    [:devtitle, :dev_title, "set_dev_title", "* PROMPT: Please provide developer's/company's name that you want displayed.",
     :need_dev_title, "My Name"],
    [:gameid, :game_id, "set_game_id",
     "* PROMPT: Please provide the id for you game. This is the id you specified when you set up a new game page on Itch.",
     :need_game_id, "gameid"],
    [:gametitle, :game_title, "set_game_title", "* PROMPT: Please provide the display name for your game. (This can include spaces)",
     :need_game_title, "Game Name"],
    [:version, :version, "set_version", "* PROMPT: Please provide the version for your game.", :need_version, "0.1"],
    [:icon, :icon, "set_icon", "* PROMPT: Please provide icon path for your game.", :need_icon, "metadata/icon.png"]
  ].freeze

  DASHBOARD_URL = "https://itch.io/dashboard".freeze

  attr_accessor :dev_id, :dev_title, :game_id, :game_title, :version, :icon, :wizard_status, :start_at

  def initialize
    reset
  end

  def steps
    [:check_metadata, :deploy]
  end

  def reset
    @dev_id = nil
    @dev_title = nil
    @game_id = nil
    @game_title = nil
    @version = nil
    @icon = nil
    @wizard_status = {}
    steps.each_with_index do |m, i|
      @wizard_status[m] = { result: :not_started, next_step: steps[i + 1], previous_step: i > 0 ? steps[i - 1] : nil }
    end
    nil
  end

  def restart
    reset
    start
  end

  def start
    wizard_log "* INFO: Starting Itch Wizard."
    @start_at = Kernel.global_tick_count
    steps.each do |m|
      begin
        wizard_log "Running Itch Wizard Step: ~$wizards.itch.#{m}~"
        result = send(m) || :success
        @wizard_status[m][:result] = result
        if result != :success
          wizard_log "Exiting wizard. :#{result}"
          break
        end
      rescue WizardException => e
        @wizard_status[m][:result] = :error
        display_wizard_exception(e)
        console.set_command(e.console_command || "$wizards.itch.start")
        break
      rescue Exception => e
        @wizard_status[m][:result] = :error
        wizard_log "Step #{m} failed.\n#{e}"
        break
      end
    end
    nil
  end

  def set_dev_id(value)
    @dev_id = value
    start
  end

  def set_dev_title(value)
    @dev_title = value
    start
  end

  def set_game_id(value)
    @game_id = value
    start
  end

  def set_game_title(value)
    @game_title = value
    start
  end

  def set_version(value)
    @version = value
    start
  end

  def set_icon(value)
    @icon = value
    write_metadata
    start
  end

  def check_metadata
    text = ensure_metadata_file
    wizard_log "#+begin_src txt\n#{text.rstrip}\n#+end_src"
    values = parse_key_values(text)
    FIELDS.each do |key, field, setter, prompt, need, _|
      next if values[key] || send(field)
      current = values[:commented][key].to_s
      wizard_log prompt
      console.set_command("$wizards.itch.#{setter} #{current.inspect}")
      return need
    end
    # Values given here that the file lacks are written now, so none is lost.
    write_metadata if FIELDS.any? { |key, field, *| send(field) && send(field).to_s != values[key] }
    :success
  end

  # The six keys are updated where they are, or appended; keys the wizard
  # holds no value for keep the file's line, and every other line stays.
  def write_metadata
    lines = ($zub.read_file(metadata_file_path) || "").split("\n")
    FIELDS.each do |key, field, _, _, _, default|
      value = send(field)
      index = lines.index { |l| __metadata_key_of__(l) == key }
      if value
        entry = "#{key}=#{value}"
        index ? lines[index] = entry : lines << entry
      elsif index.nil?
        lines << "##{key}=#{default}"
      end
    end
    $zub.write_file(metadata_file_path, lines.join("\n") + "\n")
    nil
  end

  def __metadata_key_of__(line)
    body = line.strip
    body = body[1..-1].strip while body.start_with?("#")
    key, value = body.split("=", 2)
    value.nil? ? nil : key.strip.to_sym
  end

  def packaging_command_path
    base_path("quovant-publish")
  end

  def deploy
    path = packaging_command_path
    _, status = shell_run("test -f #{shell_quote(path)} && test -x #{shell_quote(path)}")
    if status != 0
      raise WizardException.new("* ERROR: The packaging command was not found at #{path}.",
                                "The Itch wizard runs it to package the game; it is not part of this build.",
                                "Put an executable quovant-publish there, then run ~$wizards.itch.start~ again.")
    end
    if $zub.platform?("Mac OS X")
      shell_run(["rm", "-rf", "./builds"])
    end
    output, status = shell_run([path, "--only-package"])
    wizard_log "#+begin_src\n#{output.rstrip}\n#+end_src"
    if status != 0
      raise WizardException.new("* ERROR: Packaging failed (exit status #{status}).", "#+begin_src", output.rstrip, "#+end_src")
    end
    if $zub.platform?("Mac OS X")
      $zub.openurl("file://" + base_path("builds"))
    elsif $zub.platform?("Windows")
      $zub.openurl("file://" + base_path)
    end
    $zub.openurl(DASHBOARD_URL)
    :success
  end
end
