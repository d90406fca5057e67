# Symbol: the String queries, through the Symbol's text.
class Symbol
  include ValueType

  def include?(v)
    to_s.include?(v.to_s)
  end

  def end_with?(s)
    to_s.end_with?(s.to_s)
  end

  def start_with?(v)
    to_s.start_with?(v.to_s)
  end

  def gsub(*args, &block)
    to_s.gsub(*args, &block)
  end

  def end_with_bang?
    to_s.end_with?("!")
  end

  def without_ending_bang
    to_s.without_ending_bang.to_sym
  end

  def serialize
    self
  end
end
