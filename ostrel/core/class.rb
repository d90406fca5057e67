# Class: a readable to_s, serialisation and aliasing that can run twice.
class Class
  def serialize
    to_s
  end

  def to_s
    # Fixnum is Integer here.
    plain = ["Fixnum", "Integer", "Symbol", "Object", "Kernel", "Class", "Numeric"]
    return "(class #{name})" if plain.include?(name)
    modules = included_modules.reject { |m| m == Kernel || m == Object }
    modules_part = modules.empty? ? "" : " (included_modules #{modules})"
    if superclass == Object || superclass == Kernel
      "(class #{name}#{modules_part} )".indent_lines(2)
    else
      "(class #{name} (superclass #{superclass.to_s})#{modules_part} ) ".indent_lines(2)
    end
  rescue StandardError
    super
  end

  def defaults_alias_method_once
    { new_method_name: :original_method, target_method_name: :method }
  end

  def alias_method_once(opts = {})
    opts = defaults_alias_method_once.merge(opts)
    new_name = opts[:new_method_name]
    return nil if method_defined?(new_name)
    alias_method new_name, opts[:target_method_name]
  end
end
