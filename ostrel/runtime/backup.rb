module ZUB
  # Backups of changed source files: every time the reloader loads a file,
  # its content is kept as the latest copy and as a time-stamped archived
  # copy in "tmp/src_backup" below the base directory, with a change list
  # that the web console's backup pages show.
  module Backup
    BACKUP_CSS = <<~CSS.freeze
      body { font-family: monospace; margin: 2em; background: #fdfdfd; color: #222; }
      h1 { font-size: 1.4em; }
      ul { list-style: none; padding: 0; }
      li { margin: 0.3em 0; }
      a { color: #0645ad; text-decoration: none; }
      a:hover { text-decoration: underline; }
      button { font-family: monospace; padding: 0.3em 0.8em; }
    CSS

    BACKUP_INDEX_HTML = <<~HTML.freeze
      <!DOCTYPE html>
      <html>
        <head>
          <meta charset="utf-8">
          <title>Source Code Backups</title>
          <link rel="stylesheet" href="/src_backup.css">
        </head>
        <body>
          <h1>Source Code Backups</h1>
          <ul>
            <li><a href="/src_backup_changes.txt">src_backup_changes.txt</a></li>
            <li><a href="/src_backup_changes.html">src_backup_changes.html</a></li>
          </ul>
        </body>
      </html>
    HTML

    def backup_directory
      "tmp/src_backup"
    end

    # Never fails the reload that calls it: a backup that cannot be read or
    # written is logged and skipped.
    def backup_create(file)
      file = file.to_s
      # The two fixed pages never change within a run: written by the first
      # backup of the run, not by every one (each write costs a millisecond).
      unless @backup_pages_written
        write_file_root("#{backup_directory}/src_backup.css", BACKUP_CSS)
        backup_create_index
        @backup_pages_written = true
      end
      return nil if @production || file.include?("src_backup")
      unless @backup_changes_emptied
        @backup_changes_emptied = true
        write_file_root("#{backup_directory}/src_backup_changes.txt", "")
      end
      changes = backup_load_changes
      latest_file = backup_file(file)
      return nil unless latest_file && latest_file != :unchanged
      changes[file] = { time: Time.now.to_i, latest_file: latest_file, key: file }
      backup_write_changes(changes)
      nil
    rescue Exception => e
      log_error "* ERROR: The source backup of #{file} failed.\n#{e}"
      nil
    end

    # Copies the file to its archived and latest copies; answers the latest
    # copy's path, nil when the file cannot be read, :unchanged when its text
    # is the latest copy's (a start without edits, a reload retried after a
    # debounce): nothing is written then.
    def backup_file(file)
      content = @ffi_file.read(file)
      if content.nil?
        log_error "* ERROR: The source backup of #{file} failed: the file could not be read."
        return nil
      end
      name = __backup_name__(file)
      archived = "#{backup_directory}/archived/src_backup_#{name}_#{Time.now.to_i}.rb"
      latest = "#{backup_directory}/src_backup_#{name}.rb"
      return :unchanged if @ffi_file.read_root(latest) == content
      [archived, latest].each do |path|
        log_error "* ERROR: The source backup #{path} could not be written." unless write_file_root(path, content)
      end
      latest
    end

    def backup_load_changes
      changes = {}
      text = @ffi_file.read_root("#{backup_directory}/src_backup_changes.txt") || ""
      text.each_line do |line|
        next if line.strip.empty?
        latest_file, time, key = line.split(",", 3).map(&:strip)
        next unless key
        changes[key] = { time: time.to_i, latest_file: latest_file, key: key }
      end
      changes
    end

    def backup_write_changes(changes)
      lines = changes.map { |k, v| "#{v[:latest_file]}, #{v[:time]}, #{k}" }
      write_file_root("#{backup_directory}/src_backup_changes.txt", lines.join("\n"))
      write_file_root("#{backup_directory}/src_backup_changes.html", __backup_changes_html__(changes))
    end

    def backup_create_index
      write_file_root("#{backup_directory}/src_backup_index.html", BACKUP_INDEX_HTML)
    end

    def __backup_changes_html__(changes)
      links = changes.map do |k, v|
        href = "/" + v[:latest_file].to_s.split("/").last.to_s
        "      <li><a href=\"#{__backup_html_escape__(href)}\">#{__backup_html_escape__(k)}</a></li>"
      end
      # The copies are below the base folder, wherever the game folder is.
      archive_url = __file_url__(__join_path__(get_base_dir.chomp("/"), "#{backup_directory}/archived"))
      archive = __backup_html_escape__(archive_url)
      code = "$zub.openurl(#{archive_url.inspect})"
      <<~HTML
        <!DOCTYPE html>
        <html>
          <head>
            <meta charset="utf-8">
            <title>Source Code Backups: Changes</title>
            <link rel="stylesheet" href="/src_backup.css">
          </head>
          <body>
            <h1>Changed Files</h1>
            <ul>
        #{links.join("\n")}
            </ul>
            <p>Every earlier copy is archived in <code>#{archive}</code>.</p>
            <button onclick="openArchive()">Open Archive Folder</button>
            <script>
              function openArchive() {
                fetch("/ostrel/eval/", {
                  method: "POST",
                  headers: { "Content-Type": "application/json" },
                  body: JSON.stringify({ code: #{code.inspect} })
                });
              }
            </script>
          </body>
        </html>
      HTML
    end

    def __backup_html_escape__(text)
      text.to_s.gsub("&", "&amp;").gsub("<", "&lt;").gsub(">", "&gt;").gsub("\"", "&quot;")
    end

    # "app/main.rb" gives "app_main". Two paths that give one name in a run
    # ("app/a_b.rb" and "app/a/b.rb") keep apart: the later gets "_2".
    def __backup_name__(file)
      @backup_names ||= {}
      @backup_names_taken ||= {}
      return @backup_names[file] if @backup_names[file]
      base = file.gsub("/", "_").gsub(".rb", "")
      name = base
      n = 1
      while @backup_names_taken[name]
        n += 1
        name = "#{base}_#{n}"
      end
      @backup_names_taken[name] = file
      @backup_names[file] = name
    end
  end
end
