module ZUB
  # The manual's guide chapters: how to run, write and ship a game.
  module ReadMeDocs
    def docs_method_sort_order
      [:docs_usage, :docs_hello_world, :docs_new_project, :docs_deployment, :docs_deployment_mobile,
       :docs_quovant_philosophy, :docs_faq, :docs_ticks_and_frames, :docs_sprites, :docs_labels,
       :docs_sounds, :docs_game_state, :docs_accessing_files, :docs_troubleshooting_performance]
    end

    def docs_usage
      <<~'S'
        * DOCS: ~Usage~
        Start the runtime with the folder of your game. Without a folder it runs ~mygame~ beside the executable.
        #+begin_src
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
        #+begin_src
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
  end

  # Documentation only: the guide chapters of the manual.
  class ReadMe
    extend Docs
    extend ReadMeDocs
  end
end
