# The framework's namespace. The engine looks up ZUB and ZUB::OpenEntity at
# start-up and refuses to start without them.
module ZUB
end

module FFI
end
