# Builds, signs and installs an iOS application with Apple's command-line
# tools: $wizards.ios.start env: :dev (or :hotload, :prod). Those tools exist
# only on a Mac with Xcode; elsewhere the first check says so and stops.
class IOSWizard < Wizard
  ENVIRONMENTS = [:dev, :hotload, :prod].freeze
  METADATA_PATH = "metadata/ios_metadata.txt".freeze
  TMP = "tmp/ios".freeze
  GAME_FOLDERS = ["app", "sounds", "sprites", "data", "fonts", "metadata"].freeze
  TRANSPORTER_URL = "https://apps.apple.com/us/app/transporter/id1450874784".freeze

  attr_accessor :env, :version, :wizard_status, :start_at, :device_id, :team_id, :app_name, :app_id,
                :certificate, :dev_profile

  def initialize
    @wizard_status = {}
  end

  def prerequisite_steps
    [:check_for_xcode, :check_for_brew, :check_for_certs]
  end

  def metadata_steps
    [:determine_team_identifier, :determine_app_name, :determine_app_id]
  end

  def steps_development
    prerequisite_steps + [:check_for_device, :check_for_dev_profile] + metadata_steps +
      [:determine_devcert, :clear_tmp_directory, :stage_app, :development_write_info_plist,
       :write_entitlements_plist, :compile_icons, :clear_payload_directory, :create_payload_directory_dev,
       :create_payload, :code_sign_binary, :create_ipa, :deploy]
  end

  def steps_production
    prerequisite_steps + [:check_for_distribution_profile, :determine_app_version] + metadata_steps +
      [:determine_prodcert, :clear_tmp_directory, :stage_app, :production_write_info_plist,
       :write_entitlements_plist, :compile_icons, :clear_payload_directory, :create_payload_directory_prod,
       :create_payload, :code_sign_binary, :create_ipa, :print_publish_help]
  end

  def steps
    @env == :prod ? steps_production : steps_development
  end

  def init_wizard_status
    @wizard_status = {}
    list = steps
    list.each_with_index do |m, i|
      @wizard_status[m] = { result: :not_started, next_step: list[i + 1], previous_step: i > 0 ? list[i - 1] : nil }
    end
  end

  def start_commands
    ["$wizards.ios.start env: :dev", "$wizards.ios.start env: :hotload", "$wizards.ios.start env: :prod"]
  end

  def start(opts = nil)
    wizard_log "* INFO: Starting iOS Wizard."
    @start_at = Kernel.global_tick_count
    env = opts.is_a?(Hash) ? opts[:env] : nil
    unless ENVIRONMENTS.include?(env)
      e = WizardException.new(["* ERROR: Please start the iOS wizard with an environment:"] +
                              start_commands.map { |c| "** ~#{c}~" })
      e.console_command = start_commands[0]
      display_wizard_exception(e)
      console.set_command(e.console_command)
      return nil
    end
    init_wizard_status if env != @env || @wizard_status.empty?
    @env = env
    @version = opts[:version]
    @version = "1.0" if @version.nil? && @env != :prod
    steps.each do |m|
      next if @wizard_status[m] && @wizard_status[m][:result] == :success
      begin
        wizard_log "Running step ~:#{m}~."
        send("before_#{m}") if respond_to?("before_#{m}".to_sym)
        send(m)
        send("after_#{m}") if respond_to?("after_#{m}".to_sym)
        # A step that stops raises; one that returns has succeeded.
        @wizard_status[m][:result] = :success
        wizard_log "Running step ~:#{m}~ complete."
      rescue WizardException => e
        init_wizard_status
        display_wizard_exception(e)
        console.set_command(e.console_command || "$wizards.ios.start env: :#{@env}")
        return nil
      rescue Exception => e
        wizard_log "#{e}\n#{(e.backtrace || []).join("\n")}"
        return nil
      end
    end
    nil
  end

  def restart
    init_wizard_status
    start(env: @env, version: @version)
  end

  def set_app_name(value)
    @app_name = value
    restart
  end

  def set_app_id(value)
    @app_id = value
    restart
  end

  def set_dev_profile(path)
    @dev_profile = path
    restart
  end

  def set_version(version)
    @version = version
    init_wizard_status
    start(env: @env, version: version)
  end

  # Every command goes through here: logged, run, its output logged line by
  # line; a failing command stops the wizard with what it wrote.
  def sh(command)
    line = shell_line(command)
    wizard_log "sh: #{line}"
    output, status = shell_run(command)
    output.each_line { |l| wizard_log(l.rstrip) unless l.strip.empty? }
    if status != 0
      raise WizardException.new("* ERROR: This command failed (exit status #{status}):", "** #{line}",
                                "#+begin_src", output.rstrip, "#+end_src")
    end
    output
  end

  # Prerequisites -----------------------------------------------------------

  def require_tool(tool, *why)
    return if shell_found?(tool)
    raise WizardException.new(["* ERROR: ~#{tool}~ was not found."] + why)
  end

  def check_for_xcode
    require_tool("xcodebuild",
                 "The iOS wizard needs a Mac with Xcode. Install Xcode from the App Store,",
                 "then its command-line tools with ~xcode-select --install~.")
  end

  def check_for_brew
    require_tool("brew", "Install Homebrew (brew.sh); the wizard uses it for libimobiledevice.")
  end

  def check_for_certs
    require_tool("security", "The key chain's ~security~ tool comes with macOS.")
    output = sh(["security", "find-identity", "-v", "-p", "codesigning"])
    return unless output.include?(" 0 valid identities")
    raise WizardException.new("* ERROR: No code-signing certificate is in your key chain.",
                              "Create one in Xcode (Settings, Accounts, Manage Certificates) and start again.")
  end

  def check_for_device
    install = "Install libimobiledevice with ~brew install libimobiledevice ideviceinstaller~."
    require_tool("idevice_id", install)
    require_tool("ideviceinstaller", install)
    devices = sh(["idevice_id", "-l"]).split("\n").map(&:strip).reject(&:empty?)
    if devices.empty?
      raise WizardException.new("* ERROR: No device was found.",
                                "Connect your iPhone or iPad with a cable, unlock it and trust this computer.")
    end
    @device_id = devices[0]
  end

  def check_profile(kind)
    path = "profiles/#{kind}.mobileprovision"
    return path if (begin
                      $zub.stat_file(path)
                    rescue Exception
                      nil
                    end)
    $zub.write_file("profiles/README.txt",
                    "Put your #{kind} provisioning profile here, named #{kind}.mobileprovision.\n")
    $zub.open_game_dir("profiles")
    raise WizardException.new("* ERROR: #{path} is missing.",
                              "Download the #{kind} provisioning profile of your app from developer.apple.com",
                              "(Certificates, Identifiers & Profiles) and save it as #{path} in your game folder.")
  end

  def check_for_dev_profile
    @dev_profile = check_profile("development")
  end

  def check_for_distribution_profile
    @dev_profile = check_profile("distribution")
  end

  # Metadata ------------------------------------------------------------------

  def ios_metadata_template
    "# The team id: developer.apple.com, Membership details, Team ID.\n" \
    "teamid=\n" \
    "# The bundle id you registered for the app, such as com.example.mygame.\n" \
    "appid=\n" \
    "# The name under the icon (under 10 characters).\n" \
    "appname=\n" \
    "# The development certificate's name as the key chain shows it.\n" \
    "devcert=\n" \
    "# The distribution certificate's name as the key chain shows it.\n" \
    "prodcert=\n" \
    "# Optional: the version of a production build, such as 1.0.\n" \
    "# version=\n"
  end

  def ios_metadata
    text = $zub.read_file(METADATA_PATH)
    unless text
      $zub.write_file(METADATA_PATH, ios_metadata_template)
      text = ios_metadata_template
    end
    values = {}
    text.each_line do |raw|
      line = raw.strip
      next if line.empty? || line.start_with?("#")
      key, value = line.split("=", 2)
      values[key.strip.to_sym] = value.to_s.strip unless value.nil?
    end
    values
  end

  def needs_filling_out
    WizardException.new("* ERROR: #{METADATA_PATH} needs to be filled out.",
                        "Open it in your game folder and give each key its value.")
  end

  def metadata_value(key, identifier: true)
    value = ios_metadata[key].to_s
    raise needs_filling_out if value.empty?
    if identifier && !safe_identifier?(value)
      raise WizardException.new("* ERROR: #{key} in #{METADATA_PATH} may hold only letters, digits, \".\" and \"-\".",
                                "** #{key}=#{value}")
    end
    value
  end

  def determine_team_identifier
    @team_id = metadata_value(:teamid)
  end

  def determine_app_name
    @app_name = metadata_value(:appname)
  end

  def determine_app_id
    @app_id = metadata_value(:appid)
  end

  def determine_devcert
    @certificate = metadata_value(:devcert, identifier: false)
  end

  def determine_prodcert
    @certificate = metadata_value(:prodcert, identifier: false)
  end

  def determine_app_version
    @version ||= ios_metadata[:version]
    @version = nil if @version.to_s.empty?
    return if @version
    e = WizardException.new("* ERROR: A production build needs a version.",
                            "Give one: ~$wizards.ios.start env: :prod, version: \"1.0\"~")
    e.console_command = "$wizards.ios.start env: :prod, version: \"1.0\""
    raise e
  end

  # Build ------------------------------------------------------------------------

  def tmp_path(*parts)
    base_path(TMP, *parts)
  end

  def app_path(*parts)
    tmp_path("#{@app_name}.app", *parts)
  end

  def game_path(*parts)
    base = $zub.get_game_dir.to_s
    base = base[0..-2] while base.length > 1 && base.end_with?("/")
    base = base_path(base) unless base.start_with?("/")
    ([base] + parts).join("/")
  end

  def clear_tmp_directory
    sh(["rm", "-rf", tmp_path])
    sh(["mkdir", "-p", tmp_path])
  end

  def stage_app
    sh(["cp", "-R", base_path("quovant-ios.app"), app_path])
    sh(["mv", app_path("quovant"), app_path(@app_name)])
    GAME_FOLDERS.each do |folder|
      sh(["cp", "-R", game_path(folder), app_path(folder)]) if $zub.stat_file(folder)
    end
  end

  def orientation_key
    $zub.respond_to?(:orientation) && $zub.orientation.to_s.include?("portrait") ? "UIInterfaceOrientationPortrait" : "UIInterfaceOrientationLandscapeRight"
  end

  def info_plist(version)
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" \
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n" \
    "<plist version=\"1.0\">\n<dict>\n" \
    "  <key>CFBundleDevelopmentRegion</key>\n  <string>en</string>\n" \
    "  <key>CFBundleDisplayName</key>\n  <string>#{@app_name}</string>\n" \
    "  <key>CFBundleExecutable</key>\n  <string>#{@app_name}</string>\n" \
    "  <key>CFBundleIdentifier</key>\n  <string>#{@app_id}</string>\n" \
    "  <key>CFBundleName</key>\n  <string>#{@app_name}</string>\n" \
    "  <key>CFBundlePackageType</key>\n  <string>APPL</string>\n" \
    "  <key>CFBundleShortVersionString</key>\n  <string>#{version}</string>\n" \
    "  <key>CFBundleVersion</key>\n  <string>#{version}</string>\n" \
    "  <key>CFBundleIconName</key>\n  <string>AppIcon</string>\n" \
    "  <key>LSRequiresIPhoneOS</key>\n  <true/>\n" \
    "  <key>UIRequiresFullScreen</key>\n  <true/>\n" \
    "  <key>UIStatusBarHidden</key>\n  <true/>\n" \
    "  <key>UISupportedInterfaceOrientations</key>\n  <array>\n    <string>#{orientation_key}</string>\n  </array>\n" \
    "</dict>\n</plist>\n"
  end

  def development_write_info_plist
    $zub.write_file_root("#{TMP}/#{@app_name}.app/Info.plist", info_plist("1.0"))
  end

  def production_write_info_plist
    $zub.write_file_root("#{TMP}/#{@app_name}.app/Info.plist", info_plist(@version))
  end

  def write_entitlements_plist
    text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" \
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n" \
           "<plist version=\"1.0\">\n<dict>\n" \
           "  <key>application-identifier</key>\n  <string>#{@team_id}.#{@app_id}</string>\n" \
           "  <key>com.apple.developer.team-identifier</key>\n  <string>#{@team_id}</string>\n" \
           "  <key>get-task-allow</key>\n  <#{@env == :prod ? "false" : "true"}/>\n" \
           "</dict>\n</plist>\n"
    $zub.write_file_root("#{TMP}/Entitlements.plist", text)
    sh(["plutil", "-convert", "xml1", tmp_path("Entitlements.plist")])
  end

  def compile_icons
    sh(["xcrun", "actool", "--compile", app_path, "--platform", "iphoneos", "--minimum-deployment-target", "12.0",
        "--app-icon", "AppIcon", "--output-partial-info-plist", tmp_path("icons.plist"), game_path("metadata", "ios_icons.xcassets")])
  end

  def clear_payload_directory
    sh(["rm", "-rf", tmp_path("Payload")])
  end

  def create_payload_directory(markers)
    sh(["mkdir", "-p", tmp_path("Payload")])
    sh(["cp", "-R", app_path, tmp_path("Payload", "#{@app_name}.app")])
    markers.each do |name, text|
      $zub.write_file_root("#{TMP}/Payload/#{@app_name}.app/metadata/#{name}", text)
    end
  end

  def create_payload_directory_dev
    markers = [["QUOVANT_PRODUCTION_BUILD", "1"]]
    if @env == :hotload
      address = $zub.respond_to?(:get_local_ip_address) ? $zub.get_local_ip_address : nil
      if address.nil? || address.to_s.empty?
        raise WizardException.new("* ERROR: This machine's local address is unknown, so QUOVANT_REMOTE_HOTLOAD cannot be written.",
                                  "Use ~$wizards.ios.start env: :dev~ instead.")
      end
      markers << ["QUOVANT_REMOTE_HOTLOAD", address.to_s]
    end
    create_payload_directory(markers)
  end

  def create_payload_directory_prod
    create_payload_directory([["QUOVANT_PRODUCTION_BUILD", "1"]])
  end

  def create_payload
    sh(["cp", game_path(@dev_profile), tmp_path("Payload", "#{@app_name}.app", "embedded.mobileprovision")])
  end

  def code_sign_binary
    sh(["codesign", "-f", "-s", @certificate, "--entitlements", tmp_path("Entitlements.plist"),
        tmp_path("Payload", "#{@app_name}.app")])
  end

  def create_ipa
    sh("cd #{shell_quote(tmp_path)} && zip -q -r #{shell_quote("#{@app_name}.ipa")} Payload")
  end

  def deploy
    sh(["ideviceinstaller", "-u", @device_id.to_s, "-i", tmp_path("#{@app_name}.ipa")])
    wizard_log "Check your device!!"
  end

  def print_publish_help
    sh(["mkdir", "-p", tmp_path("intermediary_artifacts")])
    ["#{@app_name}.app", "Payload", "Entitlements.plist"].each do |name|
      sh(["mv", tmp_path(name), tmp_path("intermediary_artifacts", name)])
    end
    _, status = shell_run(["test", "-d", "/Applications/Transporter.app"])
    if status != 0
      $zub.openurl(TRANSPORTER_URL)
      raise WizardException.new("* ERROR: Apple's Transporter is not installed.",
                                "Install it from the App Store, then upload #{tmp_path("#{@app_name}.ipa")} with it.")
    end
    sh(["open", "-a", "Transporter"])
    $zub.openurl("file://" + tmp_path)
    wizard_log "* INFO: Upload #{@app_name}.ipa with Transporter to publish it."
  end
end
