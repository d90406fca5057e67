def tick args
  $zub.request_quit
end
