# The loops run from app/loops.rb (--eval app/loops.rb --no-tick).
def tick args
end
