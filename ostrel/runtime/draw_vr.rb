module ZUB
  class Runtime
    # Drawing with depth for VR builds. Not active: nothing is drawn.
    module DrawVR
    end
  end
end
