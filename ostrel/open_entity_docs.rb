# The open entity chapter of the manual.
module OpenEntityDocs
  def docs_method_sort_order
    [:docs_class, :docs_as_hash]
  end

  def docs_class
    <<~'S'
      * DOCS: ~ZUB::OpenEntity~
      An object whose properties are made when first set, as ~args.state~ is. Reading an unset property gives nil.
      #+begin_src
        args.state.player.hp ||= 10
        args.state.player.hp -= 1
      #+end_src
    S
  end

  def docs_as_hash
    <<~'S'
      * DOCS: ~ZUB::OpenEntity#as_hash~
      The entity's properties as a Hash.
      #+begin_src
        puts args.state.player.as_hash
      #+end_src
    S
  end
end

module ZUB
  class OpenEntity
    extend Docs
    extend OpenEntityDocs
  end
end
