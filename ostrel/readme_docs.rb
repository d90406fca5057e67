module ZUB
  # The manual's guide chapters: how to run, write and ship a game.
  module ReadMeDocs
    def docs_method_sort_order
      [:docs_usage, :docs_hello_world, :docs_new_project, :docs_deployment, :docs_deployment_mobile,
       :docs_quovant_philosophy, :docs_faq, :docs_ticks_and_frames, :docs_sprites, :docs_labels,
       :docs_sounds, :docs_game_state, :docs_accessing_files, :docs_troubleshooting_performance,
       :docs_keyboard, :docs_text_input, :docs_controllers, :docs_find_intersect_rect, :docs_find_collisions,
       :docs_save_state, :docs_settings, :docs_console, :docs_web_console, :docs_http_requests, :docs_json_and_xml,
       :docs_strings, :docs_tests, :docs_recording, :docs_trace]
    end

    def docs_usage
      <<~'S'
        * DOCS: ~Usage~
        Start the runtime with the folder of your game. Without a folder it runs ~mygame~ beside the executable.
        #+begin_src sh
          ./quovant mygame
          ./quovant mygame --test app/tests.rb
          ./quovant mygame --set renderer.vsync 0
        #+end_src
        Save a file under ~app/~ while the game runs and it is loaded again. Press the backtick key for the console.
      S
    end

    def docs_hello_world
      <<~'S'
        * DOCS: ~Hello World~
        A game is a method ~tick~ in ~app/main.rb~. The runtime calls it sixty times a second with ~args~.
        #+begin_src
          def tick args
            args.outputs.labels << { x: 640, y: 360, text: "Hello World", alignment_enum: 1 }
          end
        #+end_src
      S
    end

    def docs_new_project
      <<~'S'
        * DOCS: ~Starting a New Project~
        Copy the ~mygame~ folder and give it a new name. Fill in ~metadata/game_metadata.txt~ (game id, title, version), then run it:
        #+begin_src sh
          ./quovant my_new_game
        #+end_src
      S
    end

    def docs_deployment
      <<~'S'
        * DOCS: ~Deploying to Itch~
        Fill in ~metadata/game_metadata.txt~ and run the wizard from the console. It asks for each missing value and then runs the packaging command.
        #+begin_src
          $wizards.itch.start
        #+end_src
      S
    end

    def docs_deployment_mobile
      <<~'S'
        * DOCS: ~Deploying to iOS~
        The iOS wizard needs a Mac with Xcode, Homebrew and libimobiledevice. On other machines it stops at its first check and says what is missing.
        #+begin_src
          $wizards.ios.start env: :dev
        #+end_src
      S
    end

    def docs_quovant_philosophy
      <<~'S'
        * DOCS: ~Philosophy~
        A game is data in, pictures out: read ~args.inputs~ and ~args.state~, push primitives into ~args.outputs~. Plain Hashes are enough; classes are welcome when they help.
        #+begin_src
          args.outputs.solids << { x: 0, y: 0, w: 100, h: 100, r: 255 }
        #+end_src
      S
    end

    def docs_faq
      <<~'S'
        * DOCS: ~Frequently Asked Questions~
        Where does ~puts~ go? To the console and to ~logs/~ beside the executable. How do I reset a game? Call ~$zub.reset~.
        #+begin_src
          puts "the player has #{args.state.lives} lives"
        #+end_src
      S
    end

    def docs_ticks_and_frames
      <<~'S'
        * DOCS: ~Ticks and Frames~
        The simulation runs at a fixed sixty ticks a second; drawing follows as fast as the display allows. ~Kernel.tick_count~ counts the game's ticks.
        #+begin_src
          def tick args
            args.state.seconds = Kernel.tick_count.idiv(60)
          end
        #+end_src
      S
    end

    def docs_sprites
      <<~'S'
        * DOCS: ~Sprites~
        A sprite is a Hash with a position, a size and the path of an image under the game folder.
        #+begin_src
          args.outputs.sprites << { x: 100, y: 100, w: 64, h: 64, path: "sprites/square.png", angle: 45 }
        #+end_src
      S
    end

    def docs_labels
      <<~'S'
        * DOCS: ~Labels~
        A label is text at a position. ~size_enum~ makes it larger or smaller; ~alignment_enum~ 0, 1, 2 aligns it left, centre, right.
        #+begin_src
          args.outputs.labels << { x: 640, y: 700, text: "Score: 10", size_enum: 4, alignment_enum: 1 }
        #+end_src
      S
    end

    def docs_sounds
      <<~'S'
        * DOCS: ~Sounds~
        Put a Hash with an ~input~ file into ~args.audio~ under a key of your choice; remove the key to stop it.
        #+begin_src
          args.audio[:music] = { input: "sounds/music.ogg", looping: true, gain: 0.5 }
          args.audio.delete(:music)
        #+end_src
      S
    end

    def docs_game_state
      <<~'S'
        * DOCS: ~Game State~
        ~args.state~ keeps values across ticks. ~||=~ sets a value once.
        #+begin_src
          args.state.player ||= { x: 0, y: 0 }
          args.state.player.x += 1
        #+end_src
      S
    end

    def docs_accessing_files
      <<~'S'
        * DOCS: ~Accessing Files~
        Paths are relative to the game folder. ~read_file~ answers nil for a missing file.
        #+begin_src
          $zub.write_file "data/save.txt", "level=2"
          text = $zub.read_file "data/save.txt"
        #+end_src
      S
    end

    def docs_troubleshooting_performance
      <<~'S'
        * DOCS: ~Troubleshooting Performance~
        When the game drops below sixty ticks a second, the console warns. Measure before changing code: ~$zub.benchmark~ compares blocks.
        #+begin_src
          $zub.benchmark iterations: 1000,
                         map: -> { [1, 2, 3].map { |i| i * 2 } },
                         each: -> { r = []; [1, 2, 3].each { |i| r << i * 2 } }
        #+end_src
      S
    end

    def docs_keyboard
      <<~'S'
        * DOCS: ~Keyboard~
        ~args.inputs.keyboard~ has three tables: ~key_down~ (pressed for this tick), ~key_held~ (still down since an earlier tick) and ~key_up~ (released for this tick). A key pressed and released between two ticks is in ~key_down~ and ~key_up~ of the same tick. Keys are named: ~a~ to ~z~, ~zero~ to ~nine~, ~space~, ~enter~, ~escape~, ~backspace~, ~tab~, ~delete~, the arrows ~left~, ~right~, ~up~, ~down~, ~pageup~, ~pagedown~, ~home~, ~end~, the modifiers ~shift~, ~control~, ~alt~, ~meta~ (each also with ~_left~ and ~_right~), and signs such as ~period~, ~comma~, ~hyphen~, ~plus~, ~forward_slash~. ~left_right~ is -1, 0 or 1 from the left and right arrows or A and D, ~up_down~ from the up and down arrows or W and S; on ~args.inputs~ they also take controller one.
        #+begin_src
          args.state.x ||= 640
          args.state.y ||= 360
          args.state.x += args.inputs.left_right * 4
          args.state.y += args.inputs.up_down * 4
          puts "jump" if args.inputs.keyboard.key_down.space
          puts "running" if args.inputs.keyboard.key_held.shift
          puts args.inputs.keyboard.keys[:down_or_held].inspect
        #+end_src
      S
    end

    def docs_text_input
      <<~'S'
        * DOCS: ~args.inputs.text~: what the player types
        ~args.inputs.text~ is an Array of the Strings typed since the last tick, in order, as the keyboard layout and the system's input method make them: letters with their case and accents, signs, and several characters at once when an input method composes them. It is emptied after every tick. Keys that type no text (Backspace, Enter, Tab, Escape, the arrows) are not in it: read them from ~args.inputs.keyboard~. While the console is open it takes the text and the game gets none; during a replay the game gets the replay's text only. The Strings are UTF-8: add them to a name with ~+~ and take the last character off with ~excluding_last_character~, not with ~[]~ or ~chop~, which cut bytes (see Strings).
        #+begin_src
          args.state.name ||= ""
          args.inputs.text.each { |typed| args.state.name += typed }
          if args.inputs.keyboard.key_down.backspace
            args.state.name = args.state.name.excluding_last_character
          end
          puts "Name entered: #{args.state.name}" if args.inputs.keyboard.key_down.enter
          args.outputs.labels << { x: 100, y: 400, text: "Name: #{args.state.name}" }
        #+end_src
      S
    end

    def docs_controllers
      <<~'S'
        * DOCS: ~Controllers~
        ~args.inputs.controller_one~ to ~controller_four~ are the players' game controllers; ~connected~ tells whether one is plugged in. Buttons are in ~key_down~, ~key_held~ and ~key_up~ like keys: ~a~, ~b~, ~x~, ~y~, ~l1~, ~r1~, ~l2~, ~r2~, ~l3~, ~r3~, ~start~, ~select~, ~home~, ~directional_up~ (and down, left, right) and ~up~, ~down~, ~left~, ~right~ (d-pad or left stick). The sticks are ~left_analog_x_perc~, ~left_analog_y_perc~, ~right_analog_x_perc~ and ~right_analog_y_perc~ from -1 to 1 in steps of 0.25, and the raw values from -32768 to 32767. A controller SDL does not know opens the configuration screen, which asks for each button and stick.
        #+begin_src
          pad = args.inputs.controller_one
          if pad.connected
            args.state.ship_x ||= 640
            args.state.ship_x += pad.left_analog_x_perc * 8
            puts "fire" if pad.key_down.a
            puts "pause" if pad.key_down.start
          end
        #+end_src
      S
    end

    def docs_find_intersect_rect
      <<~'S'
        * DOCS: ~args.geometry.find_intersect_rect~
        ~find_intersect_rect(rect, rects)~ answers the first of ~rects~ that overlaps ~rect~, or nil when none does: one moving thing against many that stand. Rectangles are Hashes (or objects) with ~x~, ~y~, ~w~ and ~h~. For many searches against the same rects, ~create_quad_tree~ and ~find_intersect_rect_quad_tree~ are faster.
        #+begin_src
          player = { x: 100, y: 100, w: 32, h: 32 }
          walls = [{ x: 0, y: 0, w: 1280, h: 16 }, { x: 120, y: 110, w: 50, h: 50 }]
          wall = args.geometry.find_intersect_rect(player, walls)
          puts "blocked by #{wall}" if wall
        #+end_src
      S
    end

    def docs_find_collisions
      <<~'S'
        * DOCS: ~args.geometry.find_collisions~
        ~find_collisions(rects)~ finds the overlapping rectangles among many at once and answers a Hash from each rect that overlaps another to one of those it overlaps (an empty Hash when none do).
        #+begin_src
          bullets = [{ x: 10, y: 10, w: 4, h: 4 }, { x: 500, y: 500, w: 4, h: 4 }]
          enemies = [{ x: 8, y: 8, w: 32, h: 32 }]
          hits = args.geometry.find_collisions(bullets + enemies)
          hits.each { |rect, other| puts "#{rect} touches #{other}" }
        #+end_src
      S
    end

    def docs_save_state
      <<~'S'
        * DOCS: ~Saving and Loading the Game State~
        ~$zub.save_state~ writes ~args.state~ to ~game_state.txt~ in the game folder (and a copy named with the time); ~$zub.load_state~ reads that file back into ~args.state~ and answers nil when there is none. The file holds plain values; loading never runs code from it. ~serialize_state~ and ~deserialize_state~ do the same with a file name of your choice.
        #+begin_src
          args.state.level ||= 1
          $zub.save_state
          $zub.load_state
          $zub.serialize_state "saves/slot_1.txt", args.state
          slot = $zub.deserialize_state "saves/slot_1.txt"
          puts slot.level
        #+end_src
      S
    end

    def docs_settings
      <<~'S'
        * DOCS: ~Settings~
        The runtime's settings are cvars: ~$cvars~ is a Hash from each name (such as ~renderer.vsync~, ~renderer.background_sleep~, ~log.level~, ~log.filter_subsystems~, ~controller.config_ui~ and the ~game_metadata~ values) to an object with its ~value~, ~description~ and ~type~. Set them in ~metadata/cvars.txt~ or ~user_cvars.txt~ (one ~name=value~ a line), on the command line with ~--set name value~, or from code through ~value=~.
        #+begin_src
          puts $cvars.keys.sort.inspect
          puts $cvars["renderer.vsync"].value
          puts $cvars["renderer.background_sleep"].description
          $cvars["renderer.background_sleep"].value = 100
        #+end_src
      S
    end

    def docs_console
      <<~'S'
        * DOCS: ~The Console~
        The backtick key opens and closes the console over the game (or the tilde, ², §, º or ^ key on other layouts); while it is open the game sees no keys. Enter runs the line as Ruby (locals stay for the next line, ~_~ holds the last result); Tab completes; Up and Down walk the history; Left and Right move (by words with Control); Home and End; Escape or Ctrl+G clears the line; Ctrl+V pastes. PageUp and PageDown or Ctrl+B and Ctrl+F scroll the log a page, Ctrl+U and Ctrl+D half a page, and so does the mouse wheel. A line starting with a colon calls a console method, such as ~:clear~. ~docs_search "words"~ searches this manual.
        #+begin_src
          $console.add_text "level loaded"
          $console.toast :saved, "The game was saved."
          $console.scroll_to_bottom
        #+end_src
      S
    end

    def docs_web_console
      <<~'S'
        * DOCS: ~The Web Console~
        While the game runs (not in a production build), http://localhost:9001/ serves the web console: the manual, the source backups, a control panel (reset, record, replay), a form that runs Ruby in the game, the log and a small code editor. The routes that run code or change files answer only the machine itself.
        #+begin_src sh
          xdg-open http://localhost:9001/
          curl http://localhost:9001/docs.html
        #+end_src
      S
    end

    def docs_http_requests
      <<~'S'
        * DOCS: ~HTTP Requests to the Game~
        While you develop, the runtime's web server on port 9001 hands every request to your game first, ~/~ included: in each tick ~args.inputs.http_requests~ holds the requests that arrived since the last one. A request has ~method~ ("GET", "POST" and so on), ~uri~ (the path and the query), ~headers~ (a Hash), ~body~ and ~address~. ~req.respond(code, body, headers)~ answers it; headers are a Hash such as ~{ "Content-Type" => "application/json" }~. A request the game leaves unanswered in its tick goes on to the web console, which serves its own pages (~/~, ~/docs.html~, the routes under ~/ostrel/~) and answers anything else with 404, "not found". While the game is paused (after an exception, or while files reload) its tick sees no requests: the web console still serves its own pages, ~/~ among them, and every other request waits; once the game has not ticked for 10 seconds, the waiting peers get 503.
        #+begin_src
          def tick args
            args.state.score ||= 0
            args.inputs.http_requests.each do |req|
              if req.uri == "/score"
                req.respond 200, "{\"score\": #{args.state.score}}", { "Content-Type" => "application/json" }
              elsif req.uri == "/"
                req.respond 200, "The game's own front page.\n"
              end
            end
          end
        #+end_src
        #+begin_src sh
          curl http://localhost:9001/score
        #+end_src
      S
    end

    def docs_json_and_xml
      <<~'S'
        * DOCS: ~JSON and XML~
        ~$zub.parse_json(text)~ turns JSON into plain values: an object becomes a Hash with String keys (not Symbols), an array an Array, a number without a fraction (~1~ and ~1.0~ alike) an Integer when it fits in 64 bits, any other number a Float, a string a String, ~true~ and ~false~ themselves and ~null~ nil. The first complete value counts; text after it is ignored. ~$zub.parse_xml(text)~ answers a tree of Hashes: the root is ~{ type: :element, name: nil, children: [...] }~; an element is ~{ type: :element, name: "enemy", children: [...] }~ with ~attributes:~ (a Hash of Strings) when it has any; text is ~{ type: :content, data: "Bob" }~, stripped, and runs of blanks are left out (~parse_xml(text, false)~ keeps them as they are); a processing instruction is ~{ type: :pi, name:, data: }~. ~parse_json_file(path)~ and ~parse_xml_file(path)~ read a file of the game folder first. Bad JSON, XML that is not well formed and a missing file answer nil, never raise: check for nil before using the value.
        #+begin_src
          level = $zub.parse_json('{"name": "cave", "enemies": [{"hp": 3}, {"hp": 5.5}]}')
          puts level["name"]
          puts level["enemies"].map { |enemy| enemy["hp"] }.inspect
          puts $zub.parse_json("{not json").inspect
          tree = $zub.parse_xml('<level name="cave"><enemy hp="3">Bob</enemy></level>')
          root = tree[:children][0]
          puts root[:name]
          puts root[:attributes]["name"]
          puts root[:children][0][:children][0][:data]
          puts $zub.parse_xml("<level>").inspect
        #+end_src
      S
    end

    def docs_strings
      <<~'S'
        * DOCS: ~Strings~: no Regexp, lengths in bytes, cutting at a character
        This Ruby has no ~Regexp~: no regular-expression literals, no ~match~ and no ~scan~. Match by hand with ~include?~, ~start_with?~, ~end_with?~, ~index~, ~split~, and ~sub~ and ~gsub~ with a String pattern.

        Strings are bytes, and most String methods work on bytes, not characters: on text beyond ASCII, such as the name "Zoë", they count wrong or cut a character in half and leave broken bytes. ~length~, ~size~, ~[]~, ~slice~, ~index~ and ~rindex~ count bytes (~"Zoë".length~ is 4). ~chars~, ~each_char~ and ~codepoints~ answer bytes. ~count~, ~tr~, ~delete~ and ~squeeze~ take each byte of their argument on its own: ~"Zoë".tr("ë", "e")~ is ~"Zoee"~ and ~"Zoë".count("ë")~ is 2. ~reverse~ and ~chop~ break characters; ~center~, ~ljust~, ~rjust~ and the widths of ~format~ pad by bytes; ~upcase~, ~downcase~, ~capitalize~ and ~swapcase~ change ASCII letters only.

        These keep characters whole: ~sub~ and ~gsub~ with a String (~"Zoë".gsub("ë", "e")~ is ~"Zoe"~), ~split~ with a String, ~include?~, ~start_with?~, ~end_with?~, ~delete_prefix~ and ~delete_suffix~, and the framework's ~excluding_last_character~, ~excluding_character_at(index)~ and ~insert_character_at(index, text)~, whose positions count characters, a negative one from the end as Ruby's ~insert~ and ~slice!~ count it (~insert_character_at(-1, "!")~ appends; a position past either end raises ~IndexError~ for an insert and removes nothing for an exclusion). Count and cut characters through their code points: ~name.unpack("U*").length~ is the number of characters, and ~name.unpack("U*").first(n).pack("U*")~ keeps the first n whole characters.
        #+begin_src
          name = "Zoë Ångström"
          puts name.length
          puts name.unpack("U*").length
          puts name.unpack("U*").first(3).pack("U*")
          puts name.gsub("ë", "e").gsub("Å", "A").gsub("ö", "o")
          puts name.excluding_last_character
          puts name.insert_character_at(3, "!")
          puts name.insert_character_at(-1, "!")
          puts name.excluding_character_at(-1)
          puts "level-3".split("-").last.to_i
          puts name.start_with?("Zo") && name.include?("Å")
        #+end_src
      S
    end

    def docs_tests
      <<~'S'
        * DOCS: ~Tests~
        ~./quovant mygame --test app/tests.rb~ loads the file, runs every method whose name starts with ~test_~ (only those starting with ~focus_test_~ when there are any) with a fresh ~args~ and an ~assert~, logs a summary and exits with 1 when a test failed or was invalid. The assertions: ~assert.ok!~, ~true!(value, message)~, ~false!(value, message)~, ~equal!(actual, expected, message)~, ~not_equal!(actual, expected, message)~ and ~nil!(value, message)~. ~$tests.start~ runs them from the console.
        #+begin_src
          def test_a_new_game_has_no_score args, assert
            args.state.score ||= 0
            assert.equal! args.state.score, 0, "the score of a new game"
            assert.true! args.state.score.zero?
            assert.nil! args.state.winner
          end
        #+end_src
      S
    end

    def docs_recording
      <<~'S'
        * DOCS: ~Recording and Replay~
        ~--record~ (with ~--seed N~ for the random numbers) records every input until ~$recording.stop~ writes the replay file; ~--replay FILE~ plays one back, and the game sees the same inputs tick by tick. The console's menu has buttons for both. From code: ~$recording.start(seed)~, ~$recording.stop(file)~ or ~$recording.cancel~, and ~$replay.start(file)~ (~$replay.stop~ ends it early).

        Each of these resets the game: starting a recording, stopping it (written to its file or cancelled), starting a replay, and the replay's end (at the tick where its recording stopped, or by ~$replay.stop~). As with ~$zub.reset~, ~args.state~ starts empty, ~Kernel.tick_count~ starts again from 0, ~args.outputs~ and ~args.audio~ are emptied and the game's own ~reset~ method, when it has one, is called with no argument: define it as ~def reset~ (a ~def reset args~ raises "wrong number of arguments" at every reset, which stops the game with the exception). The game you see after ~$recording.stop~ is a new one: keep in a file what must outlive it.

        ~--speed N~ runs N game ticks in each step of the engine, N times as fast, and works with ~--replay~ too: ~--replay FILE --speed 4~ plays a replay four times as fast. Inputs reach the game at the same tick at every speed; speed only changes how many steps run per engine call.
        #+begin_src sh
          ./quovant mygame --record --seed 100
          ./quovant mygame --replay replay.txt
          ./quovant mygame --replay replay.txt --speed 4
        #+end_src
        #+begin_src
          $recording.start 100
          $recording.stop "replay.txt"

          # args.state is already empty: put back only what lives outside it.
          def reset
            $menu_music_started = false
          end
        #+end_src
      S
    end

    def docs_trace
      <<~'S'
        * DOCS: ~Tracing~
        ~trace!(object)~ writes every call of the object's methods, with its arguments and its time, to ~logs/trace.txt~ beside the executable. Trace objects of your own classes; core classes are left alone.
        #+begin_src
          class Ship
            def fly(speed)
              speed * 2
            end
          end
          ship = Ship.new
          trace! ship
          ship.fly 3
        #+end_src
      S
    end
  end

  # Documentation only: the guide chapters of the manual.
  class ReadMe
    extend Docs
    extend ReadMeDocs
  end
end
