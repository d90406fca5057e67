module ZUB
  class Console
    # The console's buttons, placed on the layout grid from its last column.
    class Menu
      attr_accessor :console, :menu_shown, :custom_buttons, :buttons

      def initialize(console)
        @console = console
        @menu_shown = false
        @custom_buttons = []
        @buttons = []
      end

      def production?
        $zub && $zub.respond_to?(:production) && $zub.production
      end

      def layout
        @layout ||= begin
          a = $args || ($zub && $zub.args)
          a && a.respond_to?(:layout) ? a.layout : nil
        end
      end

      def button(id:, row:, col:, text:, method:)
        rect = layout.rect(row: row, col: col, w: 2, h: 1)
        { id: id, rect: rect, text: text, method: method }
      end

      def button_specs
        max = layout.col_max_index
        if production?
          return [
            [:record_gameplay, 0, max - 3, "record gameplay", :record_clicked],
            [:start_replay, 0, max - 1, "start replay", :replay_clicked]
          ]
        end
        return [[:show_menu, 0, max - 1, "show menu", :show_menu_clicked]] unless @menu_shown
        [
          [:scroll_up, 0, max - 9, "scroll up", :scroll_up_clicked],
          [:scroll_down, 0, max - 7, "scroll down", :scroll_down_clicked],
          [:scroll_end, 0, max - 5, "scroll end", :scroll_end_clicked],
          [:close_console, 0, max - 3, "close console", :close_clicked],
          [:hide_menu, 0, max - 1, "hide menu", :hide_menu_clicked],
          [:record_gameplay, 1, max - 7, "record gameplay", :record_clicked],
          [:start_replay, 1, max - 5, "start replay", :replay_clicked],
          [:framerate_diagnostics, 1, max - 3, "framerate diagnostics", :framerate_diagnostics_clicked],
          [:reset_game, 1, max - 1, "reset game", :reset_clicked],
          [:itch_wizard, 2, max - 3, "itch wizard", :itch_wizard_clicked],
          [:docs, 2, max - 1, "docs", :docs_clicked]
        ]
      end

      def tick(args)
        return unless layout
        @buttons = button_specs.map { |id, row, col, text, method| button(id: id, row: row, col: col, text: text, method: method) }
        @buttons.concat(@custom_buttons)
        mouse = args.inputs.mouse
        click = mouse.click
        if click
          hit = @buttons.find { |b| __inside__?(click, b[:rect]) }
          if hit
            mouse.click = nil
            __run__(hit)
          end
        end
        @buttons.each { |b| render_button(args, b) }
      end

      def __inside__?(point, rect)
        x = point.x
        y = point.y
        x >= rect[:x] && x <= rect[:x] + rect[:w] && y >= rect[:y] && y <= rect[:y] + rect[:h]
      end

      def __run__(b)
        m = b[:method]
        if m.respond_to?(:call)
          m.call
        else
          send(m)
        end
      end

      def render_button(args, b)
        r = b[:rect]
        reserved = args.outputs.reserved
        reserved << { x: r[:x], y: r[:y], w: r[:w], h: r[:h], r: 0, g: 0, b: 0, a: 164 }.solid!
        reserved << { x: r[:x], y: r[:y], w: r[:w], h: r[:h], r: 255, g: 255, b: 255, a: 255 }.border!
        lines = b[:text].to_s.wrapped_lines(5).map(&:strip)
        line_h = 14
        top = r[:y] + r[:h] / 2 + lines.length * line_h / 2
        lines.each_with_index do |line, i|
          reserved << { x: r[:x] + r[:w] / 2, y: top - i * line_h, text: line, size_enum: -3, alignment_enum: 1,
                        r: 255, g: 255, b: 255, a: 255 }.label!
        end
      end

      def record_clicked
        $recording.start(100) if $recording
      end

      def replay_clicked
        $replay.start("replay.txt") if $replay
      end

      def reset_clicked
        $zub.reset
      end

      def scroll_up_clicked
        @console.scroll_up_full
      end

      def scroll_down_clicked
        @console.scroll_down_full
      end

      def scroll_end_clicked
        @console.scroll_to_bottom
      end

      def show_menu_clicked
        @menu_shown = true
      end

      def hide_menu_clicked
        @menu_shown = false
      end

      def close_clicked
        @console.hide
      end

      def framerate_diagnostics_clicked
        @console.scroll_to_bottom
        $zub.framerate_diagnostics
      end

      # The manual's introduction: how to search it and the documented classes.
      def docs_clicked
        @console.scroll_to_bottom
        puts Kernel.docs
      end

      def itch_wizard_clicked
        @console.scroll_to_bottom
        wizards = $wizards
        itch = wizards && wizards.respond_to?(:itch) ? wizards.itch : nil
        itch.restart if itch && itch.respond_to?(:restart)
      end
    end
  end
end
