# The runtime object's chapter of the manual: $zub and what args holds.
module RuntimeDocs
  def docs_method_sort_order
    [:docs_class, :docs_api_summary_zub, :docs_api_summary_state, :docs_api_summary_inputs,
     :docs_api_summary_outputs, :docs_api_summary_geometry, :docs_api_summary_easing,
     :docs_api_summary_grid, :docs_platform?, :docs_calcstringbox, :docs_stat_file, :docs_list_files,
     :docs_write_file, :docs_append_file, :docs_delete_file, :docs_benchmark]
  end

  def docs_class
    <<~'S'
      * DOCS: ~ZUB::Runtime~
      The runtime object, ~$zub~ (also ~args.zub~), runs the game: it calls ~tick~, reloads files and offers services for files, the platform and measuring.
      #+begin_src
        def tick args
          puts $zub.platform?(:desktop)
        end
      #+end_src
    S
  end

  def docs_api_summary_zub
    <<~'S'
      * DOCS: ~$zub~
      ~$zub~ answers for files (~read_file~, ~write_file~, ~list_files~), the platform (~platform?~), the shell (~exec~), the game folder (~open_game_dir~) and control (~reset~, ~request_quit~).
      #+begin_src
        $zub.write_file "data/log.txt", "started"
      #+end_src
    S
  end

  def docs_api_summary_state
    <<~'S'
      * DOCS: ~args.state~
      An open entity that keeps its values across ticks. Reading an unset value gives nil; ~||=~ sets one once.
      #+begin_src
        args.state.score ||= 0
        args.state.score += 1
      #+end_src
    S
  end

  def docs_api_summary_inputs
    <<~'S'
      * DOCS: ~args.inputs~
      The keyboard, the mouse, touch and controllers. ~key_down~ holds keys pressed this tick, ~key_held~ keys still down.
      #+begin_src
        args.state.x += 1 if args.inputs.keyboard.key_held.right
        puts args.inputs.mouse.x if args.inputs.mouse.click
      #+end_src
    S
  end

  def docs_api_summary_outputs
    <<~'S'
      * DOCS: ~args.outputs~
      What the tick draws: ~solids~, ~sprites~, ~labels~, ~lines~, ~borders~ and ~primitives~ (any of them, drawn in order). Each is emptied after the tick.
      #+begin_src
        args.outputs.lines << { x: 0, y: 0, x2: 1280, y2: 720 }
      #+end_src
    S
  end

  def docs_api_summary_geometry
    <<~'S'
      * DOCS: ~args.geometry~
      Functions on rectangles and points: intersection, distance, angles, scaling.
      #+begin_src
        hit = args.geometry.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: 5, y: 5, w: 10, h: 10 })
      #+end_src
    S
  end

  def docs_api_summary_easing
    <<~'S'
      * DOCS: ~args.easing~
      Turns elapsed ticks into a progress from 0 to 1 along a curve such as ~:identity~ or ~:quad~.
      #+begin_src
        args.state.fade_started_at ||= Kernel.tick_count
        progress = args.easing.ease(args.state.fade_started_at, Kernel.tick_count, 60, :quad)
      #+end_src
    S
  end

  def docs_api_summary_grid
    <<~'S'
      * DOCS: ~args.grid~
      The logical screen: 1280 by 720 with the origin at the bottom left. ~origin_center!~ moves the origin to the middle.
      #+begin_src
        args.outputs.labels << { x: args.grid.w / 2, y: args.grid.h / 2, text: "centre" }
      #+end_src
    S
  end

  def docs_platform?
    <<~'S'
      * DOCS: ~$zub.platform?~
      True when the platform is the given name ("Linux") or belongs to the given group (~:desktop~, ~:linux~, ~:mobile~, ~:web~).
      #+begin_src
        args.outputs.labels << { x: 10, y: 30, text: "touch to start" } if $zub.platform?(:mobile)
      #+end_src
    S
  end

  def docs_calcstringbox
    <<~'S'
      * DOCS: ~$zub.calcstringbox~
      The width and height a label of the text would take, for a size enum and a font.
      #+begin_src
        w, h = $zub.calcstringbox("Hello", 2, "font.ttf")
      #+end_src
    S
  end

  def docs_stat_file
    <<~'S'
      * DOCS: ~$zub.stat_file~
      A Hash about a file (such as ~:file_size~ and ~:file_type~), or nil when it does not exist.
      #+begin_src
        size = $zub.stat_file("data/save.txt")&.[](:file_size)
      #+end_src
    S
  end

  def docs_list_files
    <<~'S'
      * DOCS: ~$zub.list_files~
      The names of the files and folders in a folder of the game.
      #+begin_src
        levels = $zub.list_files("data/levels")
      #+end_src
    S
  end

  def docs_write_file
    <<~'S'
      * DOCS: ~$zub.write_file~
      Writes a text file under the game folder, making missing folders. Absolute paths and ".." are refused (false).
      #+begin_src
        $zub.write_file "data/save.txt", args.state.score.to_s
      #+end_src
    S
  end

  def docs_append_file
    <<~'S'
      * DOCS: ~$zub.append_file~
      Adds text at the end of a file under the game folder, making it when missing.
      #+begin_src
        $zub.append_file "data/events.txt", "level done\n"
      #+end_src
    S
  end

  def docs_delete_file
    <<~'S'
      * DOCS: ~$zub.delete_file~
      Deletes a file under the game folder; raises when it cannot. ~delete_file_if_exist~ answers nil for a missing file.
      #+begin_src
        $zub.delete_file_if_exist "data/save.txt"
      #+end_src
    S
  end

  def docs_benchmark
    <<~'S'
      * DOCS: ~$zub.benchmark~
      Runs each lambda the given number of times, logs which was fastest and by how much, and answers the result as a Hash.
      #+begin_src
        $zub.benchmark iterations: 1000,
                       add: -> { 1 + 2 },
                       interpolate: -> { "#{1}#{2}" }
      #+end_src
    S
  end
end

module ZUB
  class Runtime
    extend Docs
    extend RuntimeDocs
  end
end
