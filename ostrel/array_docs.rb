# Array's chapter of the manual: the framework's additions.
module ArrayDocs
  def docs_method_sort_order
    [:docs_class, :docs_map, :docs_each, :docs_reject_nil, :docs_reject_false, :docs_product,
     :docs_map_2d, :docs_include_any?, :docs_any_intersect_rect?]
  end

  def docs_class
    <<~'S'
      * DOCS: ~Array~
      Arrays hold primitives and game data. The framework adds helpers for grids, filtering and collisions.
      #+begin_src
        args.outputs.solids << [[0, 0, 10, 10], [20, 0, 10, 10]].map { |x, y, w, h| { x: x, y: y, w: w, h: h } }
      #+end_src
    S
  end

  def docs_map
    <<~'S'
      * DOCS: ~Array#map~
      A new Array of what the block answers for each item.
      #+begin_src
        xs = [1, 2, 3].map { |i| i * 100 }   # [100, 200, 300]
      #+end_src
    S
  end

  def docs_each
    <<~'S'
      * DOCS: ~Array#each~
      Calls the block once for each item, in order, and answers the Array.
      #+begin_src
        args.state.enemies ||= [{ x: 100 }, { x: 200 }]
        args.state.enemies.each { |e| e.x -= 1 }
      #+end_src
    S
  end

  def docs_reject_nil
    <<~'S'
      * DOCS: ~Array#reject_nil~
      A new Array without its nil items.
      #+begin_src
        [1, nil, 2].reject_nil   # [1, 2]
      #+end_src
    S
  end

  def docs_reject_false
    <<~'S'
      * DOCS: ~Array#reject_false~
      A new Array without its false and nil items.
      #+begin_src
        [1, false, nil, 2].reject_false   # [1, 2]
      #+end_src
    S
  end

  def docs_product
    <<~'S'
      * DOCS: ~Array#product~
      Every pair of an item of this Array and an item of the other (this Array again when none is given).
      #+begin_src
        [0, 1].product([:a, :b])   # [[0, :a], [0, :b], [1, :a], [1, :b]]
      #+end_src
    S
  end

  def docs_map_2d
    <<~'S'
      * DOCS: ~Array#map_2d~
      For an Array of rows: the block gets the row index, the column index and the item; the answers come back in one flat Array.
      #+begin_src
        [[:a, :b], [:c]].map_2d { |y, x, v| "#{v}@#{x},#{y}" }   # ["a@0,0", "b@1,0", "c@0,1"]
      #+end_src
    S
  end

  def docs_include_any?
    <<~'S'
      * DOCS: ~Array#include_any?~
      True when the Array holds at least one of the given items.
      #+begin_src
        args.inputs.keyboard.truthy_keys.include_any?(:a, :left)
      #+end_src
    S
  end

  def docs_any_intersect_rect?
    <<~'S'
      * DOCS: ~Array#any_intersect_rect?~
      True when any rectangle of the Array overlaps the given one.
      #+begin_src
        game_over = args.state.walls.any_intersect_rect?(args.state.player)
      #+end_src
    S
  end
end

class Array
  extend Docs
  extend ArrayDocs
end
