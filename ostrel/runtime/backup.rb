module ZUB
  # Backups of changed source files. Not active yet: nothing is written.
  module Backup
    def backup_create(_file); end
  end
end
