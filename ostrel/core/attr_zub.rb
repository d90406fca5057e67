# attr_zub: gives a game class an args accessor and short paths into it.
module AttrZUB
  attr_accessor :args

  def keyboard
    args.inputs.keyboard
  end

  def grid
    args.grid
  end

  def state
    args.state
  end

  def temp_state
    args.temp_state
  end

  def inputs
    args.inputs
  end

  def outputs
    args.outputs
  end

  def zub
    args.zub
  end

  def passes
    args.passes
  end

  def pixel_arrays
    args.pixel_arrays
  end

  def geometry
    args.geometry
  end

  def layout
    args.layout
  end

  def events
    args.events
  end

  def new_entity(entity_type, init_hash = nil, &block)
    args.state.new_entity(entity_type, init_hash, &block)
  end

  def new_entity_strict(entity_type, init_hash = nil, &block)
    args.state.new_entity_strict(entity_type, init_hash, &block)
  end
end
