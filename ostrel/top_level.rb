# The top-level object the game's tick is defined on.
$top_level = self
